#include "kiv/indexing/KivMediaHelper.h"
#include "kiv/indexing/Win32Helper.h"

#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using kiv::platform::fileNameToWide;

namespace {

class Win32HelperTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv("XDG_CONFIG_HOME"); }
    std::wstring home() const { return fileNameToWide(m_root.path()); }
    TempRoot m_root; // HOME and KIV_ROOT
};

// A prefs file whose library entry holds the UTF-16LE bytes given, Base64.
std::string prefsWith(const QByteArray& utf16, bool withKey = true)
{
    const std::string b64 = utf16.toBase64().toStdString();
    std::string lines = "<?xml version=\"1.0\"?>\n<plist><dict>\n<key>Other</key><data>AAAA</data>\n";
    if (withKey)
        lines += "<key>iTunes Library XML Location:1</key>\n<data>\n\t" + b64.substr(0, 8) + "\n\t" + b64.substr(8) +
                 "\n</data>\n";
    return lines + "</dict></plist>\n";
}

QByteArray utf16le(const std::u16string& text, bool terminate = true)
{
    QByteArray out;
    for (char16_t c : text) {
        out.append(static_cast<char>(c & 0xFF));
        out.append(static_cast<char>(c >> 8));
    }
    if (terminate)
        out.append(2, '\0');
    return out;
}

} // namespace

TEST_F(Win32HelperTest, TokensExpandToTheFolderAlone)
{
    const struct {
        const wchar_t* text;
        std::wstring expected;
    } cases[] = {
        {L"%MYMUSIC%/Albums", home() + L"/Music"},
        {L"%MYPICTURES%", home() + L"/Pictures"},
        {L"%MYVIDEO%x", home() + L"/Videos"},
        {L"%MYDOCUMENTS%", home() + L"/Documents"},
        {L"%DESKTOP%", home() + L"/Desktop"},
        {L"%COMMON_MUSIC%/a", home() + L"/Public/Music"},
        {L"%COMMON_DOCUMENTS%", home() + L"/Public"},
        {L"%COMMON_APPDATA%", home() + L"/ProgramData"},
        {L"%mymusic%", L""},          // tokens are case-sensitive
        {L"x%MYMUSIC%", L""},         // only at the start
        {L"/plain/path", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win32Helper::expandSpecialFolder(c.text), c.expected) << kiv::platform::wideToUtf8(c.text);
    struct stat st{};
    EXPECT_EQ(::stat((m_root.path() + "/Music").c_str(), &st), 0) << "the folder is created";
    EXPECT_EQ(Win32Helper::getSpecialFolderPath(Win32Helper::kAppDataFolder), home() + L"/.config");
}

TEST_F(Win32HelperTest, AnotherAccountsFolders)
{
    struct passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::wstring account = fileNameToWide(me->pw_name);
    const std::wstring sid = Win32Helper::getSidString(account);
    EXPECT_EQ(sid, std::to_wstring(::getuid()));
    EXPECT_EQ(Win32Helper::getProfilePath(sid), fileNameToWide(me->pw_dir));
    const std::wstring music = Win32Helper::expandSpecialFolderForUser(L"%MYMUSIC%/sub", account);
    EXPECT_EQ(music.rfind(fileNameToWide(me->pw_dir), 0), 0u) << "in that account's home, not $HOME";
    EXPECT_EQ(Win32Helper::expandSpecialFolderForUser(L"%COMMON_MUSIC%", account), home() + L"/Public/Music");

    EXPECT_EQ(Win32Helper::getSidString(L"no-such-account-kiv"), L"");
    EXPECT_EQ(Win32Helper::expandSpecialFolderForUser(L"%MYMUSIC%", L"no-such-account-kiv"), L"");
    EXPECT_EQ(Win32Helper::getProfilePath(L"S-1-5-21"), L"");
    EXPECT_EQ(Win32Helper::getProfilePath(L""), L"");
}

TEST_F(Win32HelperTest, ITunesLibraryPathFromPrefs)
{
    const std::string folder = m_root.path() + "/.config/Apple Computer/iTunes";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string prefs = folder + "/iTunesPrefs.xml";
    const auto write = [&](const std::string& bytes) { std::ofstream(prefs, std::ios::binary) << bytes; };

    EXPECT_EQ(Win32Helper::GetiTunesLibraryPath(), L"") << "no prefs file";

    const struct {
        std::string file;
        std::wstring expected;
    } cases[] = {
        {prefsWith(utf16le(u"/m/iTunes Music Library.xml\u00e9junk")), L"/m/iTunes Music Library.xml"},
        {prefsWith(utf16le(u"/m/library.itl")), L"/m/library.itl"},            // no ".xml": whole
        {prefsWith(utf16le(u"/m/a.xml", false) + QByteArray(1, 'Z')), L"/m/a.xml"}, // odd count
        {prefsWith(utf16le(u"/m/x.xml"), false), L""},                         // no key
        {"<plist><key>iTunes Library XML Location:1</key><data>!!not base64!!</data></plist>", L""},
    };
    for (const auto& c : cases) {
        write(c.file);
        EXPECT_EQ(Win32Helper::GetiTunesLibraryPath(), c.expected) << c.file;
    }
}

TEST_F(Win32HelperTest, GetSettingReadsDwordsAndTexts)
{
    const kiv::platform::Registry reg;
    const std::string key = "Software\\Dorvane\\Kiv\\KivMedia";
    uint32_t five = 5;
    reg.setValue(key, "dword", kiv::platform::kRegDword, std::string(reinterpret_cast<char*>(&five), 4));
    reg.setValue(key, "text", kiv::platform::kRegSz, kiv::platform::Registry::encodeString(L"true"));
    reg.setValue(key, "empty", kiv::platform::kRegSz, kiv::platform::Registry::encodeString(L""));
    reg.setValue(key, "long", kiv::platform::kRegBinary, std::string(1024, 'a'));
    reg.setValue(key, "short", kiv::platform::kRegBinary, std::string(1023, 'a'));

    const std::wstring k = L"Software\\Dorvane\\Kiv\\KivMedia";
    std::wstring out;
    EXPECT_EQ(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"dword", out), 5u);
    EXPECT_EQ(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"text", out), static_cast<uint32_t>('t'));
    EXPECT_EQ(out, L"true");
    EXPECT_EQ(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"empty", out), 0u);
    out = L"kept";
    EXPECT_EQ(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"long", out), 0u) << "1024 bytes";
    EXPECT_EQ(out, L"kept");
    EXPECT_EQ(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"missing", out), 0u);
    EXPECT_NE(KivMediaHelper::GetSetting(kiv::platform::Hive::LocalMachine, k, L"short", out), 0u);
}
