/*
 * Runs the module manager on temporary folders of small fixture modules and checks which are
 * loaded, how they are started and stopped, and which stay mapped afterwards. Two records carry
 * the evidence: the trace of events in the modules and the host's log. Modules may still be
 * starting when StartKiv returns, so tests that depend on a certain stage wait for its trace text
 * before they stop the manager. Most tests keep the manager in an inner block, so that its
 * destructor has run before finishLog and the final checks.
 */
#include "DllManager.h"
#include "HostTestSupport.h"
#include "KivDll.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Takes a copy and sorts it, so that a comparison does not depend on the order in which the
// modules were listed.
std::vector<std::wstring> sorted(std::vector<std::wstring> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// RTLD_NOLOAD yields a handle only for a library that is already in the process, so asking never
// loads it. A successful dlopen still adds a reference, which dlclose gives back; otherwise the
// question itself would keep the library mapped.
bool isMapped(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

class DllManagerTest : public HostTest {};

TEST_F(DllManagerTest, LoadsEveryModuleOfTheFolderAndSkipsTheRest)
{
    ModuleFolder folder(m_root->path(), {"KivLegacyOk", "KivQtMain", "KivNoEntry"});
    // The same working module under a name without the prefix: only the name can be the reason why
    // it is not started.
    folder.add("KivLegacyOk", "Other.so");
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the folder is scanned.
    std::ofstream(folder.file("KivBroken.so")) << "not a shared object";
    std::filesystem::create_directory(folder.file("KivDir.so"));
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        EXPECT_EQ(sorted(manager.listRunningNames()), (std::vector<std::wstring>{L"LegacyOk", L"QtMain"}));
        // A module can be listed before its main function has run, so the stop waits for the trace
        // of main.
        ASSERT_TRUE(waitForText(m_trace, "KivQtMain main", 5000));
        manager.stopAll();
    }
    const std::string log = finishLog();
    const std::string events = trace();
    for (const char* event : {"KivLegacyOk init []", "KivLegacyOk close", "KivLegacyOk unloaded", "KivQtMain main []",
                              "KivQtMain close", "KivQtMain mainend", "KivQtMain unloaded"})
        EXPECT_NE(events.find(event), std::string::npos) << event << "\n" << events;
    EXPECT_EQ(countOf(events, "KivLegacyOk init"), 1) << "Other.so does not match the pattern";

    // A library that is no module, or no library at all: ERROR with the path and why.
    const std::string real = std::filesystem::canonical(folder.path()).string();
    // The log holds the resolved path, so the expected text is built from the canonical folder; a
    // symbolic link in the temporary path would otherwise break the match.
    EXPECT_NE(log.find("[ERROR] - No valid init function for " + real + "/KivNoEntry.so: it exports neither"),
              std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] - Failed to load dll " + real + "/KivBroken.so: "), std::string::npos) << log;
    EXPECT_NE(log.find("[LegacyKivDll] KivLegacyOk.so init returned 0"), std::string::npos);
    EXPECT_NE(log.find("[QtKivDll] KivQtMain.so init returned 0"), std::string::npos);
    EXPECT_EQ(log.find("KivDir.so"), std::string::npos) << "a directory is no module";
    EXPECT_EQ(countOf(log, "KivNoEntry"), 2) << "only Loading and No valid init function\n" << log;
    EXPECT_NE(log.find("All DLLs have exited properly"), std::string::npos);
    EXPECT_EQ(log.find("[WARN ]"), std::string::npos) << log;
    // These two are the KivNoEntry and KivBroken errors matched above, so no other module failed.
    EXPECT_EQ(countOf(log, "[ERROR]"), 2) << log;
}

TEST_F(DllManagerTest, FailedInitializeIsRemovedAtOnceNeverClosedAndUnloaded)
{
    ModuleFolder folder(m_root->path(), {"KivInitFails", "KivLegacyOk"});
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        // Waiting here, before stopAll, shows that the failed module is unloaded by itself and not
        // by the general stop.
        ASSERT_TRUE(waitForText(m_trace, "KivInitFails unloaded", 5000));
        EXPECT_EQ(manager.listRunningNames(), std::vector<std::wstring>{L"LegacyOk"});
        manager.stopAll();
    }
    const std::string log = finishLog();
    EXPECT_NE(log.find("[LegacyKivDll] KivInitFails.so init returned 1"), std::string::npos);
    EXPECT_EQ(trace().find("KivInitFails close"), std::string::npos);
    EXPECT_NE(trace().find("KivLegacyOk close"), std::string::npos);
}

TEST_F(DllManagerTest, StartingAModuleTwiceFails)
{
    ModuleFolder folder(m_root->path(), {"KivLegacyOk"});
    DllManager manager(DllManager::QuitFunction(), folder.path());
    std::shared_ptr<KivDll> dll = manager.loadDll(L"KivLegacyOk.so", L"");
    ASSERT_TRUE(dll);
    try {
        dll->start(L"");
        ADD_FAILURE() << "a second start must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "KivLegacyOk.so is already running");
    }
    // Drops the test's own reference first, so that it does not keep the module object alive while
    // the manager stops.
    dll.reset();
    manager.stopAll();
}

TEST_F(DllManagerTest, QuitsTheEventLoopWhenEveryModuleEndedByItself)
{
    struct Case {
        std::vector<std::string> fixtures;
    };
    // The first case has one module whose main returns and one whose start fails; the second has
    // an empty folder, where no module end can bring the signal and the calls below must do it
    // themselves.
    for (const Case& c : {Case{{"KivQtEnds", "KivInitFails"}}, Case{{}}}) {
        ModuleFolder folder(m_root->path(), c.fixtures);
        // Declared before the manager because the quit function holds a reference to it; it is
        // destroyed after the manager.
        PCondMutex quit(false);
        {
            DllManager manager([&quit] { quit.signal(); }, folder.path());
            manager.StartKiv();
            manager.armQuitWhenEmpty();
            EXPECT_TRUE(quit.waitFor(5000)) << c.fixtures.size() << " fixtures";
            manager.stopAll();
        }
    }
    const std::string log = finishLog();
    // The return value 7 is only logged: the check for warnings below still expects none.
    EXPECT_NE(log.find("[QtKivDll] KivQtEnds.so init returned 7"), std::string::npos);
    // One line for each of the two cases, including the one without modules.
    EXPECT_EQ(countOf(log, "All DLLs have exited properly"), 2);
    EXPECT_EQ(log.find("[WARN ]"), std::string::npos) << log;
}

TEST_F(DllManagerTest, SlowCloseGivesOneWarningAndThenTheNamesStillRunning)
{
    ModuleFolder folder(m_root->path(), {"KivSlowClose", "KivLegacyOk"});
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        ASSERT_TRUE(waitForText(m_trace, "KivSlowClose init", 5000));
        const auto begin = std::chrono::steady_clock::now();
        manager.stopAll();
        // Both closed in parallel: the fast one does not wait for the slow one.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4000));
    }
    const std::string log = finishLog();
    EXPECT_EQ(countOf(log, "Not all application have been stopped yet"), 1) << log;
    // The newline is part of the search, so the line must end after this name; a list that went on
    // with another module would not match.
    EXPECT_EQ(countOf(log, "Waiting for shutdown of KivSlowClose.so\n"), 1) << log;
    EXPECT_LT(log.find("Waiting for shutdown of"), log.find("All DLLs have exited properly"));
}

TEST_F(DllManagerTest, AStopDuringInitializeClosesOnlyAfterInitializeReturned)
{
    // A stop that comes while a module still starts (a signal soon after the
    // host started) must not pull the module's state from under its start.
    ModuleFolder folder(m_root->path(), {"KivSlowInit"});
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        // The fixture traces init on entry and initialized at the end of its start, so the stop
        // below is meant to fall between the two.
        ASSERT_TRUE(waitForText(m_trace, "KivSlowInit init", 5000));
        manager.stopAll();
    }
    finishLog();
    const std::string events = trace();
    // Must come first: a missing close would give npos, the largest value, and the order check
    // below would then pass without proving anything.
    ASSERT_NE(events.find("KivSlowInit close"), std::string::npos) << events;
    EXPECT_LT(events.find("KivSlowInit initialized"), events.find("KivSlowInit close")) << events;
}

TEST_F(DllManagerTest, LegacyModuleWithoutCloseEndsAndStaysMapped)
{
    ModuleFolder folder(m_root->path(), {"KivNoClose"});
    auto manager = std::make_unique<DllManager>(DllManager::QuitFunction(), folder.path());
    manager->StartKiv();
    ASSERT_TRUE(waitForText(m_trace, "KivNoClose init", 5000));
    // Stop and destruction both run on another thread, so the wait below puts a time limit on the
    // two together.
    auto stopped = std::async(std::launch::async, [&manager] {
        manager->stopAll();
        manager.reset();
    });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop must end";
    const std::string log = finishLog();
    EXPECT_NE(log.find("[ERROR] - Failed to get close function: "), std::string::npos) << log;
    EXPECT_NE(log.find("KivNoClose.so unloading skipped"), std::string::npos) << log;
    EXPECT_TRUE(isMapped(folder.file("KivNoClose.so")));
}

TEST_F(DllManagerTest, StreamerProxyAndTvGuideStayMappedOthersAreUnloaded)
{
    ModuleFolder folder(m_root->path(), {"KivStreamerProxy", "KivLegacyOk"});
    // A copy of the KivLegacyOk fixture under another file name: one is unloaded and the other
    // stays mapped, so the name decides and not the module's code.
    folder.add("KivLegacyOk", "KivTVXML.so");
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        manager.stopAll();
    }
    const std::string log = finishLog();
    EXPECT_NE(log.find("KivStreamerProxy.so unloading skipped"), std::string::npos);
    EXPECT_NE(log.find("KivTVXML.so unloading skipped"), std::string::npos);
    EXPECT_NE(log.find("KivLegacyOk.so unloaded"), std::string::npos);
    EXPECT_TRUE(isMapped(folder.file("KivStreamerProxy.so")));
    EXPECT_TRUE(isMapped(folder.file("KivTVXML.so")));
    EXPECT_FALSE(isMapped(folder.file("KivLegacyOk.so")));
}

TEST_F(DllManagerTest, FilesOthersCanChangeAreNotLoaded)
{
    struct Case {
        const char* what;
        // True applies the mode to the folder and leaves the module file as it was.
        bool folderToo;
        mode_t mode;
        bool foreignOwner;
    };
    // Each row breaks one rule. In 0757 the last digit holds the write bit for others while the
    // group's 5 does not; 0775 is the reverse. The last row uses the harmless 0755, so that only
    // the owner can cause the refusal.
    const Case cases[] = {
        {"file writable by others", false, 0757, false},
        {"file writable by the group", false, 0775, false},
        {"folder writable by others", true, 0777, false},
        {"file of another user", false, 0755, true},
    };
    for (const Case& c : cases) {
        ModuleFolder folder(m_root->path(), {"KivLegacyOk"});
        const std::string target = c.folderToo ? folder.path() : folder.file("KivLegacyOk.so");
        ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        if (c.foreignOwner) {
            const passwd* nobody = getpwnam("nobody");
            if (geteuid() != 0 || !nobody)
                continue; // only root can hand a file to another user
            ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        DllManager manager(DllManager::QuitFunction(), folder.path());
        manager.StartKiv();
        EXPECT_TRUE(manager.listRunningNames().empty()) << c.what;
        // Naming the file directly must not get around the check made when the folder is scanned.
        EXPECT_FALSE(manager.loadDll(kiv::platform::utf8ToWide(folder.file("KivLegacyOk.so")), L"")) << c.what << ", by path";
    }
    const std::string log = finishLog();
    // Covers all cases at once: no refused module ran its init function.
    EXPECT_EQ(trace().find("init"), std::string::npos);
    EXPECT_NE(log.find("[WARN ] - Skipped"), std::string::npos);
}

TEST_F(DllManagerTest, OneModuleByBareNameOrByPathGetsItsArgumentString)
{
    ModuleFolder folder(m_root->path(), {"KivLegacyOk", "KivQtMain"});
    {
        DllManager manager(DllManager::QuitFunction(), folder.path());
        // The leading space is deliberate: the brackets in the trace checks below show that the
        // argument string arrives unchanged, neither trimmed nor split.
        EXPECT_TRUE(manager.loadDll(L"KivLegacyOk.so", L" a b"));
        EXPECT_TRUE(manager.loadDll(kiv::platform::utf8ToWide(folder.file("KivQtMain.so")), L" c"));
        EXPECT_FALSE(manager.loadDll(L"KivMissing.so", L""));
        ASSERT_TRUE(waitForText(m_trace, "KivQtMain main", 5000));
        manager.stopAll();
    }
    EXPECT_NE(trace().find("KivLegacyOk init [ a b]"), std::string::npos) << trace();
    EXPECT_NE(trace().find("KivQtMain main [ c]"), std::string::npos) << trace();
}

TEST(KivDllTest, ShortNameDropsTheProductWordAndTheExtension)
{
    // Folder, leading Kiv and extension are removed independently: /opt/kiv/bin/KivRecorder.so
    // becomes Recorder, module.so has no prefix and loses only its extension, and a bare Kiv
    // leaves an empty name.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"KivMediaLibrary.so", L"MediaLibrary"},
        {L"/opt/kiv/bin/KivRecorder.so", L"Recorder"},
        {L"KivStreamerProxy.so", L"StreamerProxy"},
        {L"module.so", L"module"},
        {L"Kiv", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivDll::shortNameOf(c.first), c.second) << c.first;
}

} // namespace
