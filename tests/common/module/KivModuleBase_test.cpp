// The plain module shell in the test program: one object, its own log, the
// arguments never logged, and the results of Initialize and Close.

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/KivModuleBase.h"
#include "kiv/platform/Places.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Seen {
    std::wstring arguments;
    int starts{0};
    int stops{0};
    bool startResult{true};
};
Seen g_seen;

class ShellTestModule : public KivModuleBase {
public:
    ShellTestModule() : KivModuleBase(L"ShellTestModule") {}
    bool start(const std::wstring& arguments) override
    {
        g_seen.arguments = arguments;
        ++g_seen.starts;
        logInfo(L"started");
        return g_seen.startResult;
    }
    void stop() override { ++g_seen.stops; }
};

KivModuleBase* makeModule() { return new ShellTestModule(); }

} // namespace

// The exports as a module library states them.
KIV_PLAIN_MODULE_CLASS(ShellTestModule)

namespace {

KivModuleBase* makeNothing() { return nullptr; }

class ModuleShell : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
    }
    /// The module's log; read after Close, which closes it.
    std::string log() const { return readFileBytes(kiv::platform::logFolder() + "/ShellTestModule.log"); }

    TempRoot m_root;
};

} // namespace

TEST_F(ModuleShell, InitializeLogsNeverTheArgumentsAndStarts)
{
    struct Case {
        const char* arguments;
        const char* logged;
        std::wstring started;
    } cases[] = {
        {nullptr, "KivModuleBase ShellTestModule Initialize()", L""},
        {" -checkpassword -login anna -password s3cr\xC3\xA9t", "KivModuleBase ShellTestModule Initialize(...)",
         L" -checkpassword -login anna -password s3cr\u00e9t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(0, KivModuleBase::initializeModule(&makeModule, c.arguments));
        ASSERT_NE(nullptr, KivModuleBase::instance());
        EXPECT_EQ(L"ShellTestModule", KivModuleBase::instance()->getName());
        EXPECT_EQ(c.started, g_seen.arguments);
        EXPECT_EQ(0, KivModuleBase::closeModule());
        EXPECT_EQ(nullptr, KivModuleBase::instance());
        EXPECT_EQ(1, g_seen.stops);
        const std::string text = log();
        EXPECT_NE(std::string::npos, text.find(c.logged)) << text;
        EXPECT_EQ(std::string::npos, text.find("s3cr")) << text;
        EXPECT_EQ(std::string::npos, text.find("anna")) << text;
        // The order of the object's life in its log.
        std::size_t at = 0;
        for (const char* line : {"KivModuleBase ShellTestModule", "Initialize(", "started",
                                 "KivModuleBase ShellTestModule close", "~KivModuleBase ShellTestModule"}) {
            const std::size_t found = text.find(line, at);
            EXPECT_NE(std::string::npos, found) << line << "\n" << text;
            at = found == std::string::npos ? at : found;
        }
        std::remove((kiv::platform::logFolder() + "/ShellTestModule.log").c_str());
        g_seen = Seen{};
    }
}

TEST_F(ModuleShell, FailuresAndRepeatedCalls)
{
    // Close before any Initialize does nothing.
    EXPECT_EQ(0, KivModuleBase::closeModule());
    EXPECT_EQ(0, g_seen.stops);
    // No object from the factory.
    EXPECT_EQ(1, KivModuleBase::initializeModule(&makeNothing, nullptr));
    // start fails: 1, and the object is stopped and gone before Initialize
    // returns (the host closes no failed module and may unload it at once).
    g_seen.startResult = false;
    EXPECT_EQ(1, KivModuleBase::initializeModule(&makeModule, ""));
    EXPECT_EQ(nullptr, KivModuleBase::instance());
    EXPECT_EQ(1, g_seen.stops);
    EXPECT_EQ(0, KivModuleBase::closeModule());
    EXPECT_EQ(1, g_seen.stops);
    // A second object while one runs is refused; the first one stays.
    g_seen.startResult = true;
    EXPECT_EQ(0, KivModuleBase::initializeModule(&makeModule, ""));
    KivModuleBase* first = KivModuleBase::instance();
    ASSERT_NE(nullptr, first);
    EXPECT_THROW(ShellTestModule second, std::logic_error);
    EXPECT_EQ(1, KivModuleBase::initializeModule(&makeModule, ""));
    EXPECT_EQ(first, KivModuleBase::instance());
    EXPECT_EQ(2, g_seen.starts);
    EXPECT_EQ(0, KivModuleBase::closeModule());
    EXPECT_EQ(nullptr, KivModuleBase::instance());
    // A fresh object after Close.
    EXPECT_EQ(0, KivModuleBase::initializeModule(&makeModule, nullptr));
    EXPECT_EQ(0, KivModuleBase::closeModule());
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("KivModuleBase ShellTestModule trying to create multiple instances")) << text;
}

TEST_F(ModuleShell, ExportsDriveTheModuleAndItsMessageLoop)
{
    ASSERT_EQ(0, Initialize("-x"));
    EXPECT_EQ(L"-x", g_seen.arguments);
    KivModuleBase* module = KivModuleBase::instance();
    std::thread quitter([module] { module->quitMessageLoop(); });
    EXPECT_EQ(0, module->runMessageLoop());
    quitter.join();
    EXPECT_EQ(0, Close(0));
    EXPECT_EQ(nullptr, KivModuleBase::instance());
    EXPECT_EQ(0, Close(0));
}
