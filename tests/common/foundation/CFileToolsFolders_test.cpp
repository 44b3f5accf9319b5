/*
 * Checks the folder functions of CFileTools on real folders below a temporary root: data and log
 * folders, access modes, temporary folders, special folders, links and display names. Where a
 * function looks is decided by the environment and the registry, so tests set these before the
 * call, and EnvGuard puts variables back at the end of a scope. One fixture prepares a home with
 * renamed user folders, the other a shared temporary folder of its own. Failures are reported in
 * two ways: the data folder functions throw std::logic_error, the temporary folder functions
 * return an empty path.
 */
#include "kiv/foundation/CFileTools.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Files.h"

#include "CiSkip.h"
#include "FileToolsTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using filetools_test::B;
using filetools_test::W;
using filetools_test::writeRaw;

namespace {

/// Sets (or, with nullopt, unsets) an environment variable for one scope.
class EnvGuard {
public:
    // The old value is copied before the change, because the pointer from getenv may not outlive
    // setenv. An unset variable leaves m_old without a value, which is not the same as an empty
    // string.
    EnvGuard(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is removed again rather than set to an empty text.
    ~EnvGuard()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    // A copy would restore the variable a second time, perhaps after somebody else had changed it.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// lstat looks at the path itself, so a link to a folder does not count as a folder.
bool isFolder(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Drops the file type and keeps the permission, set-id and sticky bits. If lstat fails the result
// is 0, as st starts zeroed, so a comparison with 0600 or 0700 fails too.
mode_t modeOf(const std::string& path)
{
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// These two are names and not file paths: the tests expect them for folder numbers 17 and 18, with
// the display names Computer and Network.
const std::wstring kDrives = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const std::wstring kNetwork = L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";

// A home whose user-dirs.dirs renames some of the user's folders.
class FileToolsUserDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir((home() + "/.config").c_str(), 0755), 0);
        // The videos entry is an absolute path outside the home, the others start at $HOME, so
        // both forms are covered.
        ASSERT_TRUE(writeRaw(home() + "/.config/user-dirs.dirs",
                             "# written by xdg-user-dirs-update\n"
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                             "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                             "XDG_VIDEOS_DIR=\"/srv/videos\"\n"));
    }
    std::string home() const { return root.path(); }

    TempRoot root;
    // Unset, so that the file in the home's .config folder is the one that is read.
    EnvGuard config{"XDG_CONFIG_HOME", std::nullopt};
};

class FileToolsTempFolders : public ::testing::Test {
protected:
    // The members are built before SetUp runs, so TMPDIR already names this folder when it is
    // made.
    void SetUp() override { ASSERT_EQ(::mkdir(tmp.c_str(), 01777), 0); }

    // The order of the members matters: tmp needs root, and tmpdir and base need tmp. They are
    // destroyed in reverse, so the variables are restored before the root goes.
    TempRoot root;
    std::string tmp{root.path() + "/tmp"};
    EnvGuard tmpdir{"TMPDIR", tmp};
    EnvGuard runtime{"XDG_RUNTIME_DIR", std::nullopt};
    /// This user's base in the shared folder.
    std::string base{tmp + "/kiv-" + std::to_string(::geteuid())};
};

} // namespace

// --- data, log and program folders -----------------------------------------

TEST(FileToolsFolders, DataFolderIsMadeWithItsParents)
{
    TempRoot root;
    const std::string data = root.path() + "/ProgramData/Dorvane";
    EXPECT_EQ(B(CFileTools::getDataFolder()), data);
    EXPECT_TRUE(isFolder(data));
    EXPECT_EQ(B(CFileTools::getDataFolder()), data); // an existing folder is fine
    EXPECT_EQ(B(CFileTools::getLogFolder()), data + "/Logs");
    EXPECT_FALSE(isFolder(data + "/Logs")) << "the log folder is not created here";
}

TEST(FileToolsFolders, DataFolderFailuresThrowLogicErrors)
{
    TempRoot root;
    ASSERT_TRUE(writeRaw(root.path() + "/file", "x"));
    {
        // Nothing can be created below a regular file, so already the parent of the data folder
        // fails, with the first message. The log folder's path is built on the data folder and
        // fails with it.
        EnvGuard kivRoot("KIV_ROOT", root.path() + "/file/root"); // cannot be made
        try {
            CFileTools::getDataFolder();
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Couldn't get App Data folder");
        }
        EXPECT_THROW(CFileTools::getLogFolder(), std::logic_error);
    }
    // With the parent in place only the last step can fail, which brings the second message.
    ASSERT_EQ(::mkdir((root.path() + "/ProgramData").c_str(), 0755), 0);
    ASSERT_TRUE(writeRaw(root.path() + "/ProgramData/Dorvane", "a file in the way"));
    // Keeps whatever the failing call prints out of the test output.
    testing::internal::CaptureStdout();
    try {
        CFileTools::getDataFolder();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create Kiv data folder");
    }
    testing::internal::GetCapturedStdout();
}

TEST(FileToolsFolders, DataSubFolderIsCreatedOneLevelDeep)
{
    TempRoot root;
    const std::string data = root.path() + "/ProgramData/Dorvane";
    EXPECT_EQ(B(CFileTools::getDataSubFolder(L"Cache")), data + "/Cache");
    EXPECT_TRUE(isFolder(data + "/Cache"));
    EXPECT_EQ(B(CFileTools::getDataSubFolder(L"Cache/")), data + "/Cache");
    // Works because "Cache" was made by the calls above; only the last component is created.
    // "missing/deeper" has no parent and throws.
    EXPECT_EQ(B(CFileTools::getDataSubFolder(L"Cache/Thumbs")), data + "/Cache/Thumbs");
    try {
        CFileTools::getDataSubFolder(L"missing/deeper");
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        // rfind with position 0 tests whether the text starts with the phrase.
        EXPECT_EQ(what.rfind("Failed to create Kiv data subfolder: ", 0), 0u) << what;
        EXPECT_NE(what.find("\n\t" + data + "/missing/deeper"), std::string::npos) << what;
    }
}

TEST(FileToolsFolders, InstallBinFolderJoinsInstallDir)
{
    TempRoot root;
    // Nothing is stored under InstallDir yet, so the result is the bare relative name.
    EXPECT_EQ(CFileTools::getInstallBinFolder(), L"bin");
    struct Case {
        std::wstring installDir;
        std::wstring bin;
    };
    // A closing slash must not be doubled, and "build/.." must cancel out before "bin" is joined.
    for (const Case& c : {Case{L"/opt/kiv/", L"/opt/kiv/bin"}, Case{L"/opt/kiv", L"/opt/kiv/bin"},
                          Case{L"/opt/k\u00e9v/build/..", L"/opt/k\u00e9v/bin"}}) {
        ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", c.installDir));
        EXPECT_EQ(CFileTools::getInstallBinFolder(), c.bin);
    }
}

TEST(FileToolsFolders, LooseStoreAndDataFolderModesAreTightened)
{
    TempRoot root;
    const std::string data = B(CFileTools::getDataFolder());
    const std::string store = root.path() + "/registry.db";
    ASSERT_TRUE(writeRaw(store, ""));
    // Set by chmod, here and below, because the umask may already have taken bits away at
    // creation.
    ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    // What an older start left in the data folder: folders and files that
    // everyone may read, and a link to a file outside, which stays as it is.
    const std::string logs = data + "/Logs", dms = data + "/KivDMS", outside = root.path() + "/outside.txt";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dms.c_str(), 0755), 0);
    // The outside file has to stay last: the check of the modes stops one short of the end to
    // leave it out.
    const std::vector<std::string> files{logs + "/Kiv.log", logs + "/KivErrors.log", dms + "/KivDMS.db",
                                         dms + "/KivDMS.db-wal", outside};
    for (const std::string& file : files) {
        ASSERT_TRUE(writeRaw(file, "x"));
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    ASSERT_EQ(::symlink(outside.c_str(), (dms + "/link").c_str()), 0);
    LogCapture log;
    CFileTools::tightenPrivateModes();
    EXPECT_EQ(modeOf(store), 0600u);
    for (const std::string& folder : {data, logs, dms}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    for (std::size_t i = 0; i + 1 < files.size(); ++i) EXPECT_EQ(modeOf(files[i]), 0600u) << files[i];
    EXPECT_EQ(modeOf(outside), 0644u) << "a link is not followed";
    // Eight paths: five said one by one, then the rest counted.
    EXPECT_EQ(log.count("[WARN ]"), 6);
    EXPECT_EQ(log.count("3 more paths were open to others"), 1);
    CFileTools::tightenPrivateModes(); // already tight: nothing more to say
    // With the store gone, the next call must neither warn nor fail.
    ASSERT_EQ(::unlink(store.c_str()), 0);
    CFileTools::tightenPrivateModes(); // a missing store is left to its creation
    EXPECT_EQ(log.count("[WARN ]"), 6);
}

// Another user started on this root (a one-shot job, by mistake) may not
// look into the data folder: that is no reason to throw out of the start.
TEST(FileToolsFolders, TighteningAnotherUsersRootThrowsNothing)
{
    if (::geteuid() != 0)
        KIV_SKIP_OR_FAIL("needs root to act as another user");
    TempRoot root;
    const std::string data = B(CFileTools::getDataFolder());
    ASSERT_TRUE(writeRaw(root.path() + "/registry.db", ""));
    // Lets the other user enter the root and see the store, while the data folder itself stays
    // closed with 0700.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root.path() + "/registry.db").c_str(), 0644), 0);
    // The change of user happens in a child, as it cannot be undone and the tests that follow need
    // the old identity.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. Status 2 means that the switch failed, 1 that the call threw. _exit ends the
        // child without running destructors, so its copy of root cannot delete the tree the parent
        // still uses.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        try {
            CFileTools::tightenPrivateModes();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(modeOf(data), 0700u) << "another user changes nothing";
}

// What the data folder gets is owner-only whatever the umask.
TEST(FileToolsFolders, NewDataSubfoldersAndPrivateFilesAreOwnerOnly)
{
    TempRoot root;
    // Under 022 an ordinary creation would give 0755 and 0644, so the checks below show that the
    // modes are set on purpose. The umask belongs to the whole process and is put back right
    // after.
    const mode_t before = ::umask(022);
    const std::string folder = B(CFileTools::getDataSubFolder(L"KivStats"));
    const std::string file = folder + "/KivStats.db";
    EXPECT_TRUE(kiv::platform::createPrivateFileIfMissing(file));
    // Writing through a stream empties the file but leaves its mode alone, so 0600 can still be
    // checked afterwards.
    std::ofstream(file) << "kept";
    EXPECT_TRUE(kiv::platform::createPrivateFileIfMissing(file)) << "an existing file is kept";
    ::umask(before);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "kept");
    // A parent that does not exist gives false and no exception.
    EXPECT_FALSE(kiv::platform::createPrivateFileIfMissing(root.path() + "/no/such/folder/x.db"));
}

// --- temporary folders ------------------------------------------------------

TEST(FileToolsFolders, TempPathIsTmpdirWithATrailingSlash)
{
    struct Case {
        std::optional<std::string> tmpdir;
        std::wstring path;
    };
    // An empty TMPDIR counts as unset, and a slash already at the end is not doubled.
    for (const Case& c : {Case{std::nullopt, L"/tmp/"}, Case{std::string(), L"/tmp/"}, Case{std::string("/x/y"), L"/x/y/"},
                          Case{std::string("/x/y/"), L"/x/y/"}}) {
        EnvGuard guard("TMPDIR", c.tmpdir);
        EXPECT_EQ(CFileTools::getTempPath(), c.path) << (c.tmpdir ? *c.tmpdir : "unset");
    }
}

TEST_F(FileToolsTempFolders, TempSubFolderIsCreatedPrivate)
{
    // Slashes around the name are dropped and one is put at the end, so "/cache/" and "cache" give
    // the same path. "cache/inner" works because its parent exists by then.
    EXPECT_EQ(B(CFileTools::getTempSubFolder(L"/cache/")), base + "/cache/");
    EXPECT_EQ(modeOf(base), 0700u);
    EXPECT_EQ(modeOf(base + "/cache"), 0700u);
    EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache")), base + "/cache/");
    EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache/inner")), base + "/cache/inner/");
}

// XDG_RUNTIME_DIR takes the place of the base only if it is an absolute path closed to others.
// With mode 0755, or the relative "run", the result falls back to the folder below TMPDIR.
TEST_F(FileToolsTempFolders, TheRuntimeFolderIsTheBaseWhenItIsOurs)
{
    const std::string runtime = root.path() + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    {
        EnvGuard guard("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache")), runtime + "/cache/");
        ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0); // not ours alone: the shared folder's base instead
        EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache")), base + "/cache/");
    }
    EnvGuard relative("XDG_RUNTIME_DIR", std::string("run"));
    EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache")), base + "/cache/");
}

TEST_F(FileToolsTempFolders, AnotherUsersFolderOfTheSameNameIsNoObstacle)
{
    // Only root may give a folder to another user with chown.
    if (::geteuid() != 0)
        KIV_SKIP_OR_FAIL("needs root to make a folder of another user");
    // Another user's "cache" in the shared folder, as a second user leaves it.
    ASSERT_EQ(::mkdir((tmp + "/cache").c_str(), 0700), 0);
    ASSERT_EQ(::chown((tmp + "/cache").c_str(), 65534, 65534), 0);
    // The stranger's folder does not matter, because the name is looked up below kiv-<user id> and
    // not directly in the shared folder.
    EXPECT_EQ(B(CFileTools::getTempSubFolder(L"cache")), base + "/cache/");
    // A base planted under this user's name is refused.
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    // No other place is tried: the answer is an empty path, which callers have to check for.
    EXPECT_TRUE(CFileTools::getTempSubFolder(L"cache").empty());
}

TEST_F(FileToolsTempFolders, TempSubFolderRefusesWhatOthersCouldControl)
{
    // This first call also makes the base, in which the folders below are then prepared.
    ASSERT_FALSE(CFileTools::getTempSubFolder(L"made").empty());
    ASSERT_EQ(::mkdir((base + "/open").c_str(), 0755), 0);
    // Sets 0755 whatever the umask left of it.
    ASSERT_EQ(::chmod((base + "/open").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((base + "/open/inner").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root.path() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root.path() + "/elsewhere").c_str(), (base + "/link").c_str()), 0);
    ASSERT_TRUE(writeRaw(base + "/file", "x"));
    // "open/inner" is private itself but lies in a folder others can read, so the parents count
    // too. "link" is refused although its target is private and ours. "/" and "" name no folder
    // below the base.
    const char* refused[] = {"missing/deeper", "open", "open/inner", "link", "file", "/", ""};
    for (const char* name : refused)
        EXPECT_TRUE(CFileTools::getTempSubFolder(W(name)).empty()) << name;
    // A refused name leaves no half-made parent behind.
    EXPECT_FALSE(isFolder(base + "/missing"));

    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir((base + "/theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chown((base + "/theirs").c_str(), 65534, 65534), 0);
        EXPECT_TRUE(CFileTools::getTempSubFolder(L"theirs").empty()) << "a folder of another user";
    }
}

TEST_F(FileToolsTempFolders, TempFileNamesAreUniqueAndInAPrivateFolder)
{
    // Only a name comes back and the caller creates the file. The first file is never created
    // here, so the second name must differ without that help.
    const std::string first = B(CFileTools::createTempFileName());
    const std::string second = B(CFileTools::createTempFileName());
    ASSERT_EQ(first.rfind(base + "/", 0), 0u) << first;
    ASSERT_EQ(second.rfind(base + "/", 0), 0u) << second;
    EXPECT_NE(first, second);
    struct stat st{};
    EXPECT_NE(::lstat(first.c_str(), &st), 0) << "the file does not exist on return";
    EXPECT_EQ(modeOf(base), 0700u);
}

TEST_F(FileToolsTempFolders, TempFileNameRefusesAPlantedFolder)
{
    ASSERT_EQ(::mkdir((root.path() + "/bait").c_str(), 0700), 0);
    // The target is private and ours, so what is refused is the link itself in the place of the
    // base.
    ASSERT_EQ(::symlink((root.path() + "/bait").c_str(), base.c_str()), 0);
    EXPECT_TRUE(CFileTools::createTempFileName().empty());
    // Removes the link and not its target, making room for a real folder that everyone may write
    // to.
    ASSERT_EQ(::unlink(base.c_str()), 0);
    ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    EXPECT_TRUE(CFileTools::createTempFileName().empty());
}

// --- special folders --------------------------------------------------------

TEST_F(FileToolsUserDirs, ExpandSpecialFolderReplacesTheFirstToken)
{
    const std::string pub = root.path() + "/Public";
    struct Case {
        std::wstring text;
        std::string expanded;
    };
    // Named tokens match in any letter case and anywhere in the text, while %CSIDL_n% must be in
    // capitals and at the very start. Only the first token is replaced, so %MYMUSIC% stays after
    // %DESKTOP%. A result that is no file path, as for %MYCOMPUTER%/x, drops the rest of the text.
    const Case cases[] = {
        {L"%mymusic%/Albums", home() + "/Musik/Albums"},
        {L"%MYMUSIC%/Albums", home() + "/Musik/Albums"},
        {L"%CSIDL_13%/a", home() + "/Musik/a"},
        {L"%MyDocuments%", home() + "/Dokumente"},
        {L"%MYPICTURES%/x", home() + "/Bilder/x"},
        {L"%MYVIDEO%", "/srv/videos"},
        {L"%DESKTOP%%MYMUSIC%", home() + "/Schreibtisch%MYMUSIC%"},
        {L"%COMMON_MUSIC%", pub + "/Music"},
        {L"%COMMON_PICTURES%", pub + "/Pictures"},
        {L"%COMMON_VIDEO%/Rec", pub + "/Videos/Rec"},
        {L"%COMMON_DOCUMENTS%", pub},
        {L"%COMMON_DOCUMENTS%/Rec", pub + "/Rec"},
        {L"%COMMON_APPDATA%/x", root.path() + "/ProgramData/x"},
        {L"before/%COMMON_MUSIC%/after", "before/" + pub + "/Music/after"},
        {L"%DRIVES%", B(kDrives)},
        {L"%NETWORK%", B(kNetwork)},
        {L"%MYCOMPUTER%/x", B(kDrives)},
        {L"%CSIDL_17%", B(kDrives)},
        // unchanged
        {L"no tokens", "no tokens"},
        {L"a single % sign", "a single % sign"},
        {L"%UNKNOWN%/x", "%UNKNOWN%/x"},
        {L"%csidl_13%", "%csidl_13%"},
        {L"a/%CSIDL_13%", "a/%CSIDL_13%"},
        {L"%CSIDL_13x%", "%CSIDL_13x%"},
        {L"%CSIDL_99%/x", "%CSIDL_99%/x"}, // no folder: not the absolute "/x"
        {L"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(B(CFileTools::expandSpecialFolder(c.text)), c.expanded) << B(c.text);
}

// The expected paths come from the xdg-user-dir tool, which runs in the same environment and reads
// the same user-dirs.dirs. Without the tool the test fails and is not skipped.
TEST_F(FileToolsUserDirs, UserFoldersMatchXdgUserDir)
{
    struct Case {
        const wchar_t* token;
        const char* xdgName;
    };
    for (const Case& c : {Case{L"%MYMUSIC%/Albums", "MUSIC"}, Case{L"%MYDOCUMENTS%/Albums", "DOCUMENTS"},
                          Case{L"%MYPICTURES%/Albums", "PICTURES"}, Case{L"%MYVIDEO%/Albums", "VIDEOS"},
                          Case{L"%DESKTOP%/Albums", "DESKTOP"}}) {
        const std::string expected = filetools_test::commandOutput(std::string("xdg-user-dir ") + c.xdgName);
        ASSERT_FALSE(expected.empty()) << "xdg-user-dir (package xdg-user-dirs) is needed";
        EXPECT_EQ(B(CFileTools::expandSpecialFolder(c.token)), expected + "/Albums") << c.xdgName;
    }
}

// Uses no fixture, so there is no user-dirs.dirs and the names fall back to the English defaults
// in the home.
TEST(FileToolsFolders, UserFoldersDefaultWithoutUserDirs)
{
    TempRoot root;
    EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
    struct Case {
        const wchar_t* text;
        const char* folder;
    };
    for (const Case& c : {Case{L"%MYMUSIC%", "/Music"}, Case{L"%MYDOCUMENTS%", "/Documents"},
                          Case{L"%MYPICTURES%", "/Pictures"}, Case{L"%MYVIDEO%", "/Videos"},
                          Case{L"%DESKTOP%", "/Desktop"}}) {
        EXPECT_EQ(B(CFileTools::expandSpecialFolder(c.text)), root.path() + c.folder);
    }
}

TEST(FileToolsFolders, SpecialFolderPathByNumber)
{
    TempRoot root;
    EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
    struct Case {
        int csidl;
        std::string path;
    };
    // The numbers are those %CSIDL_n% accepts: 13 leads to the music folder both ways. A number
    // without a folder gives an empty path, which is why expandSpecialFolder leaves %CSIDL_99%/x
    // as it is.
    const Case cases[] = {
        {0, root.path() + "/Desktop"},
        {5, root.path() + "/Documents"},
        {13, root.path() + "/Music"},
        {14, root.path() + "/Videos"},
        {39, root.path() + "/Pictures"},
        {35, root.path() + "/ProgramData"},
        {53, root.path() + "/Public/Music"},
        {54, root.path() + "/Public/Pictures"},
        {55, root.path() + "/Public/Videos"},
        {17, B(kDrives)},
        {18, B(kNetwork)},
        {46, ""},
        {99, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(B(CFileTools::getSpecialFolderPath(c.csidl)), c.path) << c.csidl;
}

// --- links and display names ------------------------------------------------

TEST(FileToolsFolders, ResolveShortcutFollowsSymbolicLinks)
{
    TempRoot root;
    const std::string dir = root.path();
    ASSERT_TRUE(writeRaw(dir + "/target", "x"));
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    // "chain" takes two steps to its target, "dangling" leads nowhere, and "song.lnk" is an
    // ordinary symbolic link in spite of its ending.
    const std::string commands = "cd " + filetools_test::quoted(dir) +
                                 " && ln -s target link && ln -s link chain && ln -s folder folderlink"
                                 " && ln -s nowhere dangling && ln -s target song.lnk";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    for (const char* name : {"link", "chain", "folderlink", "song.lnk"}) {
        const std::string link = dir + "/" + name;
        // realpath supplies the expected value, so the test also holds if the temporary root is
        // itself reached through a link.
        const std::string real = filetools_test::commandOutput("realpath " + filetools_test::quoted(link));
        ASSERT_FALSE(real.empty());
        EXPECT_EQ(B(CFileTools::resolveShortcut(W(link))), real) << name;
    }
    // A path that is no link, does not exist or has no target comes back unchanged, not empty.
    for (const char* name : {"dangling", "target", "missing", "folder"}) {
        const CStdStr<wchar_t> path = W(dir + "/" + name);
        EXPECT_EQ(CFileTools::resolveShortcut(path), path) << name;
    }
}

TEST(FileToolsFolders, ShellDisplayNameIsTheLastComponent)
{
    TempRoot root;
    ASSERT_TRUE(writeRaw(root.path() + "/song.mp3", "x"));
    ASSERT_EQ(::mkdir((root.path() + "/Albums").c_str(), 0755), 0);
    struct Case {
        std::wstring path;
        std::wstring name;
    };
    // Empty or blank text stands for the desktop, and a closing slash is ignored except in "/"
    // itself. A path that does not exist and an unknown "::{...}" name both give an empty name.
    const Case cases[] = {
        {L"", L"Desktop"},
        {L"  \t ", L"Desktop"},
        {W(root.path() + "/song.mp3"), L"song.mp3"},
        {W(root.path() + "/Albums/"), L"Albums"},
        {L"/", L"/"},
        {W(root.path() + "/missing"), L""},
        {kDrives, L"Computer"},
        {kNetwork, L"Network"},
        {L"::{00000000-0000-0000-0000-000000000000}", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFileTools::getShellDisplayName(c.path), c.name) << B(c.path);
}
