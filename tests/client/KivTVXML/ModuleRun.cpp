/*
 * Brings the module up on a bus inside the test process and takes it down again. SetUp prepares
 * the folders and registry, starts the directory and loads the module without initializing it, so
 * a test can first place its grabber, settings and guide files. startModule then initializes the
 * module and connects the client. TearDown undoes this in reverse, guided by flags that record how
 * far the start came.
 */
#include "ModuleRun.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include "InProcessDirectory.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

const std::string TVXMLModuleRun::kBin = KIV_TVXML_BIN_DIR;

void TVXMLModuleRun::SetUp()
{
    // The skip leaves SetUp here, but TearDown still runs, with the module and directory flags
    // unset.
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "runs in its own network namespace (ctest " << m_ctest << ")";
    m_install = m_root.path() + "/install";
    std::filesystem::create_directories(m_install + "/bin");
    auto registry = CRegistry::getInstance();
    registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(m_install));
    registry->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);

    InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    // Set only once initialize has succeeded, so TearDown never closes a directory that did not
    // start.
    m_directory = true;
    // RTLD_NOW makes unresolved symbols fail here and not in mid-test; RTLD_LOCAL keeps the plain
    // names Initialize and Close out of the global scope.
    m_module = ::dlopen((kBin + "/KivTVXML.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << ::dlerror();
    m_initialize = reinterpret_cast<int (*)(const char*)>(::dlsym(m_module, "Initialize"));
    m_close = reinterpret_cast<int (*)(int)>(::dlsym(m_module, "Close"));
    ASSERT_TRUE(m_initialize && m_close);
}

void TVXMLModuleRun::TearDown()
{
    m_client.Disconnect();
    if (m_started)
        m_close(0);
    // Unloading comes after Close, because the module's code must not vanish while it is still
    // running.
    if (m_module)
        ::dlclose(m_module);
    if (m_directory)
        InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
}

void TVXMLModuleRun::install(const std::string& built, const std::string& name) const
{
    // Throws if the name is already taken, so a test can install each name once.
    std::filesystem::create_symlink(built, m_install + "/bin/" + name);
}

void TVXMLModuleRun::setGrabber(const std::wstring& value) const
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"guide.grabber", value);
}

std::string TVXMLModuleRun::lineupFolder(const std::string& type) const
{
    const std::string folder = m_root.path() + "/ProgramData/Dorvane/KivTV/Data/" + type;
    std::filesystem::create_directories(folder);
    return folder;
}

void TVXMLModuleRun::copyLineup(const std::string& fixtures, const std::string& type,
                                const std::vector<std::string>& names) const
{
    const std::string folder = lineupFolder(type);
    for (const std::string& name : names)
        std::filesystem::copy_file(fixtures + "/" + name, folder + "/" + name);
}

void TVXMLModuleRun::startModule()
{
    ASSERT_EQ(m_initialize(""), 0);
    // Set before the client connects: if that fails, the module is still closed.
    m_started = true;
    ASSERT_EQ(m_client.Connect(L"127.0.0.1", L"GuideClient"), 0);
}

void TVXMLModuleRun::stopModule()
{
    m_client.Disconnect();
    if (m_started)
        m_close(0);
    // Keeps TearDown from closing the module a second time.
    m_started = false;
}

std::string TVXMLModuleRun::logText(const std::string& folder, const std::string& name)
{
    std::string text;
    // Files of the same name in different folders are joined in no fixed order.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == name)
            text += readFileBytes(entry.path().string());
    return text;
}

bool TVXMLModuleRun::logShows(const std::string& folder, const std::string& name, const std::string& line)
{
    for (int i = 0; i < 150; ++i) {
        if (logText(folder, name).find(line) != std::string::npos)
            return true;
        ::usleep(20000);
    }
    return false;
}
