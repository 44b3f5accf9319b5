/*
 * Checks RegistryInterface against a real store in a temporary root. Tests put raw values in
 * through CRegistry and read them through the interface, or write through the interface and look
 * at the raw value, so a reader and a writer that share a mistake do not cover for each other.
 * Settings that follow one rule are listed in tables and run through one loop. The fixture is
 * built anew for each test, so a value that the test has not written is missing. The root also
 * serves as HOME, which is why the default folders and the autostart entry are expected inside it.
 * The last tests hand the results to outside programs.
 */
#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const wchar_t* const kProduct = L"Software\\Dorvane\\Kiv";
const wchar_t* const kConfig = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kControlPanel = L"Software\\Dorvane\\Kiv\\ControlPanel";
const wchar_t* const kTV = L"Software\\Dorvane\\Kiv\\KivTV";
const wchar_t* const kDevices = L"Software\\Dorvane\\Kiv\\Devices";
const wchar_t* const kTrayIcon = L"Software\\Dorvane\\Kiv\\KivTrayIcon";
const wchar_t* const kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

/// Output and exit status of a command run through the shell.
std::string run(const std::string& command, int& status)
{
    std::string out;
    // Error output joins the same pipe, so a failing tool's message ends up in the text that the
    // tests print. The redirection binds to the last command of the line.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[512];
    // fgets delivers at most 511 characters at a time; a longer line comes in pieces and is joined
    // again by the appending.
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // pclose waits for the command and returns a raw wait status, which must be taken apart before
    // use. A command that did not exit normally gives -1, the same as a pipe that could not be
    // opened.
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// Nothing is special to the shell inside single quotes except the quote itself. It is written by
// closing the text, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class RegistryInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The autostart entry must land in this test's HOME, never in a real configuration.
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
            // Kept apart from the text, because a variable that is set but empty must come back as
            // empty and not as unset.
            m_hadConfig = true;
            m_oldConfig = config;
        }
        // Without this variable the autostart path falls back to .config under HOME, which is the
        // temporary root.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        // If the variable was not set before, leaving it unset already is the old state.
        if (m_hadConfig)
            setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    }

    void putText(const wchar_t* key, const std::wstring& name, const std::wstring& value)
    {
        // A failed ASSERT leaves just this helper. The test is marked as failed but runs on
        // without the value.
        ASSERT_TRUE(CRegistry::getInstance()->setString(key, name, value));
    }
    void putDWORD(const wchar_t* key, const std::wstring& name, uint32_t value)
    {
        ASSERT_TRUE(CRegistry::getInstance()->setDWORD(key, name, value));
    }
    std::wstring text(const wchar_t* key, const std::wstring& name)
    {
        // The preset survives when there is no value to read, so a test can tell a missing value
        // from one stored as empty text.
        std::wstring value = L"<missing>";
        CRegistry::getInstance()->getString(key, name, value);
        return value;
    }
    /// Makes the store unusable: its file is a folder.
    void breakStore() { std::filesystem::create_directories(root.path() + "/registry.db"); }

    // Declared before the interface, so the temporary root is in place when the interface is built
    // and is removed after it.
    TempRoot root;
    RegistryInterface registry;

private:
    bool m_hadConfig{false};
    std::string m_oldConfig;
};

// One on/off setting stored as text, with the functions to be tried on it. The member function
// pointers in the table turn into std::function objects that take the interface as their first
// argument.
struct TextFlag {
    const char* label;
    const wchar_t* key;
    const wchar_t* name;
    std::function<bool(const RegistryInterface&)> read;
    std::function<void(const RegistryInterface&, bool)> write; // empty: no writer
    // Such a flag is left out of the exact-text test but still goes through the writer test, since
    // "true" and "false" read the same under both rules.
    bool onUnlessFalse{false};                                  // read by its own rule, below
};

std::vector<TextFlag> textFlags()
{
    using R = RegistryInterface;
    return {
        {"autoUpdates", kConfig, L"preferences.autoUpdates.enabled", &R::isAutoUpdatesEnabled, &R::enableAutoUpdates},
        {"fileBrowser", kConfig, L"app.fileBrowser.enabled", &R::isFileBrowsingEnabled, &R::enableFileBrowsing, true},
        {"startWhenNotLoggedIn", kConfig, L"preferences.startWhenNotLoggedIn.enabled", &R::isStartWhenNotLoggedInEnabled,
         &R::enableStartWhenNotLoggedIn},
        {"autoIndexing", kConfig, L"preferences.autoIndexing.enabled", &R::isAutoIndexingEnabled, &R::enableAutoIndexing},
        {"iTunes", kConfig, L"app.iTunes.enabled", &R::isITunesEnabled, nullptr},
        {"iPhoto", kConfig, L"app.iPhoto.enabled", &R::isIPhotoEnabled, nullptr},
        {"rememberMe", kControlPanel, L"rememberMe", &R::isRememberMe, &R::setSessionUserRememberMe},
        {"advanced", kControlPanel, L"advanced", &R::isSessionUserAdvanced, &R::setSessionUserAdvanced},
        {"digitalTuner", kTV, L"DigitalTunerConfigured", &R::isDigitalTunerConfigured, &R::setDigitalTunerConfigured},
        {"analogTuner", kTV, L"AnalogTunerConfigured", &R::isAnalogTunerConfigured, &R::setAnalogTunerConfigured},
    };
}

} // namespace

TEST_F(RegistryInterfaceTest, TextFlagsCountOnlyTheExactTextTrue)
{
    // Each flag has its own value name, so what one round leaves behind does not reach the next.
    for (const TextFlag& flag : textFlags()) {
        if (flag.onUnlessFalse)
            continue;
        SCOPED_TRACE(flag.label);
        EXPECT_FALSE(flag.read(registry)) << "missing";
        // Near misses of the one accepted text: other case, empty, a number, a trailing space.
        // Each replaces the value before it.
        for (const wchar_t* value : {L"True", L"TRUE", L"", L"1", L"true ", L"yes"}) {
            putText(flag.key, flag.name, value);
            EXPECT_FALSE(flag.read(registry)) << narrow(value);
        }
        putText(flag.key, flag.name, L"true");
        EXPECT_TRUE(flag.read(registry));
        // A DWORD where text belongs is the default, whatever its number.
        putDWORD(flag.key, flag.name, 0x65757274); // the bytes of "true" as UTF-8
        EXPECT_FALSE(flag.read(registry));
    }
}

// The media library shows its disk browser unless the value is "false": the
// preferences page must show what the library does.
TEST_F(RegistryInterfaceTest, FileBrowsingIsOnUnlessStoredAsFalse)
{
    EXPECT_TRUE(registry.isFileBrowsingEnabled()) << "missing";
    // The mirror image of the other flags: one exact text turns the setting off. "False" and "0"
    // differ from it, so they leave it on.
    const struct {
        const wchar_t* stored;
        bool on;
    } cases[] = {{L"false", false}, {L"true", true}, {L"", true}, {L"False", true}, {L"0", true}};
    for (const auto& c : cases) {
        putText(kConfig, L"app.fileBrowser.enabled", c.stored);
        EXPECT_EQ(registry.isFileBrowsingEnabled(), c.on) << narrow(c.stored);
    }
    // A value of the wrong type counts as missing, and missing means on, so even the number 0 does
    // not turn browsing off.
    putDWORD(kConfig, L"app.fileBrowser.enabled", 0);
    EXPECT_TRUE(registry.isFileBrowsingEnabled()) << "a DWORD";
}

TEST_F(RegistryInterfaceTest, TextFlagWritersStoreTrueAndFalse)
{
    for (const TextFlag& flag : textFlags()) {
        // An empty std::function tests as false; calling it would throw std::bad_function_call.
        // This passes over iTunes and iPhoto, which can only be read here.
        if (!flag.write)
            continue;
        SCOPED_TRACE(flag.label);
        flag.write(registry, true);
        EXPECT_EQ(text(flag.key, flag.name), L"true");
        EXPECT_TRUE(flag.read(registry));
        flag.write(registry, false);
        // Turning a flag off stores the text "false" and does not delete the value. For file
        // browsing this matters, as a missing value would read as on.
        EXPECT_EQ(text(flag.key, flag.name), L"false");
        EXPECT_FALSE(flag.read(registry));
    }
}

TEST_F(RegistryInterfaceTest, NumbersHaveTheirDefaultsWhenMissingOrOfAnotherType)
{
    struct Number {
        const char* label;
        const wchar_t* key;
        const wchar_t* name;
        std::function<int(const RegistryInterface&)> read;
        // What the reader gives without a usable value. It differs from setting to setting, so a
        // reader that falls back to a common 0 fails for three of the five.
        int fallback;
    };
    const Number numbers[] = {
        {"IRSetupResult", kProduct, L"IRSetupResult", &RegistryInterface::getIRSetupResult, -1},
        {"LogLevel", kProduct, L"LogLevel", &RegistryInterface::getLogLevel, 0},
        {"TunerInput", kTV, L"TunerInput", &RegistryInterface::getTunerInput, 0},
        {"TuningChannel", kTV, L"TuningChannel", &RegistryInterface::getTuningChannel, -1},
        {"TVGuideType", kTV, L"TVGuideType", &RegistryInterface::getTVGuideType, 1},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.label);
        EXPECT_EQ(n.read(registry), n.fallback);
        // In UTF-16 with its terminating 0 the text is 33 00 00 00. A reader that looked at the
        // size alone would return 51 in place of the fallback.
        putText(n.key, n.name, L"3"); // four bytes, as a DWORD would be
        EXPECT_EQ(n.read(registry), n.fallback);
        putDWORD(n.key, n.name, 3);
        EXPECT_EQ(n.read(registry), 3);
        // The store holds unsigned numbers and the readers return int: 4294967294 comes back as
        // 4294967294 - 4294967296 = -2.
        putDWORD(n.key, n.name, 0xFFFFFFFEu);
        EXPECT_EQ(n.read(registry), -2);
    }
}

TEST_F(RegistryInterfaceTest, NumberFlagsCountOnlyOneAndTunerCountsAboveZero)
{
    EXPECT_FALSE(registry.hasSetTopBox());
    EXPECT_FALSE(registry.isLeopardStyleMenuIcons());
    EXPECT_FALSE(registry.hasTuners());
    // The number 2 separates "equals one" from "is not zero". Both flags must still be off.
    putDWORD(kTV, L"HasSetTopBox", 2);
    putDWORD(kTrayIcon, L"LeopardStyleIcons", 2);
    EXPECT_FALSE(registry.hasSetTopBox());
    EXPECT_FALSE(registry.isLeopardStyleMenuIcons());
    registry.setHasSetTopBox(true);
    registry.enableLeopardStyleMenuIcons(true);
    EXPECT_TRUE(registry.hasSetTopBox());
    EXPECT_TRUE(registry.isLeopardStyleMenuIcons());
    registry.setHasSetTopBox(false);
    EXPECT_FALSE(registry.hasSetTopBox());

    // From here on the values are counts, so 2 is a yes, unlike for the flags above.
    putDWORD(kDevices, L"AnalogTuners", 2);
    EXPECT_TRUE(registry.hasAnalogTuners());
    EXPECT_FALSE(registry.hasDigitalTuners());
    EXPECT_TRUE(registry.hasTuners());
    // With the analog count back at 0, the digital count alone has to make hasTuners true.
    // Together with the step before, this tries both sides of the "or".
    putDWORD(kDevices, L"AnalogTuners", 0);
    putDWORD(kDevices, L"DigitalTuners", 1);
    EXPECT_TRUE(registry.hasTuners());
}

TEST_F(RegistryInterfaceTest, WritersOfNumbersAndTextsRoundTrip)
{
    registry.setIRSetupResult(4);
    EXPECT_EQ(registry.getIRSetupResult(), 4);
    registry.setTunerInput(2);
    EXPECT_EQ(registry.getTunerInput(), 2);
    // The feed is written under one name and read back as the tuning channel. Since -1 is also the
    // fallback of that reader, this step cannot show that anything was stored; the 33 that follows
    // does.
    registry.setSetTopBoxFeed(-1);
    EXPECT_EQ(registry.getTuningChannel(), -1);
    registry.setSetTopBoxFeed(33);
    EXPECT_EQ(registry.getTuningChannel(), 33);
    registry.setFirstTime(1);
    // There is no reader for this value to call here, so the raw number is fetched. The preset
    // differs from the expected 1.
    DWORD firstTime = 0;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kProduct, L"FirstTime", firstTime));
    EXPECT_EQ(firstTime, 1u);
    putDWORD(kProduct, L"RequireTVConfig", 1);
    registry.removeRequireTVSetting();
    // Removing means storing 0, not deleting: the read must succeed, and the preset 9 shows that
    // the 0 came from the store.
    DWORD require = 9;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kProduct, L"RequireTVConfig", require));
    EXPECT_EQ(require, 0u);

    EXPECT_EQ(registry.getSessionUser(), L"");
    registry.setSessionUser(L"ann");
    EXPECT_EQ(registry.getSessionUser(), L"ann");
    EXPECT_EQ(registry.getEncryptedSessionPassword(), L"");
    // The letter outside ASCII checks that the text survives the conversions on its way in and
    // out.
    registry.setEncryptedSessionPassword(L"AbC==\u00e9");
    EXPECT_EQ(registry.getEncryptedSessionPassword(), L"AbC==\u00e9");
    // One call writes two values, the name as text and the code as a number. They are checked
    // apart because getCountry returns just the name.
    registry.setCountry(L"France", 33);
    EXPECT_EQ(registry.getCountry(), L"France");
    DWORD code = 0;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kTV, L"CountryCode", code));
    EXPECT_EQ(code, 33u);
}

TEST_F(RegistryInterfaceTest, SpeedReadsTheLeadingDigits)
{
    EXPECT_EQ(registry.getUPnPSpeed(), 0);
    // The speed is text, read as a number up to the first character that does not fit: "250abc"
    // gives 250, and no digits at all give 0. A number beyond the range of int stops at INT_MAX
    // and does not wrap around.
    const std::pair<const wchar_t*, int> cases[] = {{L"250abc", 250}, {L"", 0}, {L"abc", 0}, {L"100", 100}, {L"-5", -5}, {L"99999999999", INT_MAX}};
    for (const auto& c : cases) {
        putText(kConfig, L"kiv.streaming.localnetworkspeed", c.first);
        EXPECT_EQ(registry.getUPnPSpeed(), c.second) << narrow(c.first);
    }
    // The writer accepts a negative speed as it is and stores it as decimal text.
    registry.setUPnPSpeed(-12);
    EXPECT_EQ(text(kConfig, L"kiv.streaming.localnetworkspeed"), L"-12");
}

TEST_F(RegistryInterfaceTest, LogLevelAboveFiveThrowsAndWritesNothing)
{
    LogCapture log;
    // A level that is neither the fallback 0 nor the refused 6, so reading 3 after the exception
    // proves that the stored level was left alone.
    registry.setLogLevel(3);
    try {
        registry.setLogLevel(6);
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_STREQ(e.getMessage(), L"Cannot set logLevel : log level must be between 0 and 5!");
    }
    EXPECT_EQ(registry.getLogLevel(), 3);
    // Both ends of the range are accepted.
    registry.setLogLevel(0);
    EXPECT_EQ(registry.getLogLevel(), 0);
    registry.setLogLevel(5);
    EXPECT_EQ(registry.getLogLevel(), 5);
    // One line for the single refusal; the three accepted levels add none.
    EXPECT_EQ(log.count("[RegistryInterface::setLogLevel] log level must be between 0 and 5"), 1);
}

TEST_F(RegistryInterfaceTest, WritersThrowOnAnUnusableStoreExceptTheTwoThatOnlyLog)
{
    // Has to come before anything is stored: once registry.db exists as a file, no folder can be
    // made under that name.
    breakStore();
    LogCapture log;
    struct Writer {
        const char* label;
        std::function<void()> call;
        const wchar_t* message;
    };
    // The calls go through a const reference, so the writers must stay const members for this to
    // compile.
    const RegistryInterface& r = registry;
    // The message is part of what callers see. Most writers throw with an empty text and leave the
    // explanation to the log; IR settings, log level and country carry their own.
    const Writer writers[] = {
        {"enableAutoUpdates", [&] { r.enableAutoUpdates(true); }, L""},
        {"enableFileBrowsing", [&] { r.enableFileBrowsing(true); }, L""},
        {"setUPnPSpeed", [&] { r.setUPnPSpeed(5); }, L""},
        {"enableStartWhenNotLoggedIn", [&] { r.enableStartWhenNotLoggedIn(true); }, L""},
        {"enableAutoIndexing", [&] { r.enableAutoIndexing(false); }, L""},
        {"setRunKeyAutoStart(false)", [&] { r.setRunKeyAutoStart(false); }, L""},
        {"setRunKeyAutoStart(true)", [&] { r.setRunKeyAutoStart(true); }, L""},
        {"setSessionUser", [&] { r.setSessionUser(L"ann"); }, L""},
        {"setSessionUserRememberMe", [&] { r.setSessionUserRememberMe(true); }, L""},
        {"setSessionUserAdvanced", [&] { r.setSessionUserAdvanced(true); }, L""},
        {"setEncryptedSessionPassword", [&] { r.setEncryptedSessionPassword(L"session-secret-XYZ"); }, L""},
        {"setFirstTime", [&] { r.setFirstTime(1); }, L""},
        {"setIRSetupResult", [&] { r.setIRSetupResult(1); }, L"Unable to save IR settings."},
        {"setLogLevel", [&] { r.setLogLevel(2); }, L"Cannot set log level"},
        {"setCountry", [&] { r.setCountry(L"France", 33); }, L"An error occurred while setting country"},
        {"setHasSetTopBox", [&] { r.setHasSetTopBox(true); }, L""},
        {"setTunerInput", [&] { r.setTunerInput(1); }, L""},
        {"setSetTopBoxFeed", [&] { r.setSetTopBoxFeed(3); }, L""},
        {"setDigitalTunerConfigured", [&] { r.setDigitalTunerConfigured(true); }, L""},
        {"setAnalogTunerConfigured", [&] { r.setAnalogTunerConfigured(true); }, L""},
    };
    for (const Writer& w : writers) {
        // ADD_FAILURE, unlike FAIL, does not leave the test, so one writer that does not throw
        // does not hide the result of those after it.
        try {
            w.call();
            ADD_FAILURE() << w.label << ": no exception";
        } catch (const KivAPIException& e) {
            EXPECT_EQ(e.getCode(), -1) << w.label;
            EXPECT_STREQ(e.getMessage(), w.message) << w.label;
        }
    }
    // These two write to the same broken store but report the failure in the log alone, so a
    // caller cannot learn of it from an exception.
    EXPECT_NO_THROW(r.removeRequireTVSetting());
    EXPECT_NO_THROW(r.enableLeopardStyleMenuIcons(true));
    // Readers give their defaults.
    EXPECT_EQ(r.getIRSetupResult(), -1);
    EXPECT_FALSE(r.isAutoUpdatesEnabled());

    // Taken after the calls above, so a single search text covers the throwing writers and the two
    // that only log.
    const std::string lines = log.text();
    for (const char* line : {
             "ERROR", "[RegistryInterface::enableAutoUpdates] Unable to save preferences.autoUpdates.enabled setting.",
             "[RegistryInterface::setUPnPSpeed] Unable to save kiv.streaming.localnetworkspeed setting.",
             "[RegistryInterface::setSessionUser] Unable to save lastSession.",
             "[RegistryInterface::setSessionUserAdvanced] Unable to save advanced.",
             "[RegistryInterface::setEncryptedSessionPassword] Unable to save Password setting.",
             "[RegistryInterface::setFirstTime] Unable to set FirstTime",
             "[RegistryInterface::setIRSetupResult] Unable to set IRSetupResult registry.",
             "[RegistryInterface::removeRequireTVSetting] Unable to unset RequireTVConfig setting.",
             "[RegistryInterface::setCountry] Unable to set country name.",
             "[RegistryInterface::setHasSetTopBox] Unable to set hasSetTopBox registry.",
             "[RegistryInterface::setTunerInput] Unable to set Tuner input.",
             "[RegistryInterface::setSetTopBoxFeed] Unable to set the Tuning Channel registry.",
             "[RegistryInterface::setDigitalTunerConfigured] Unable to save DigitalTunerConfigured setting.",
             "[RegistryInterface::setAnalogTunerConfigured] Unable to save AnalogTunerConfigured setting.",
             "[RegistryInterface::enableLeopardStyleMenuIcons] Unable to set LeopardStyleIcons setting.",
         })
        EXPECT_NE(lines.find(line), std::string::npos) << line;
    // The country code is not tried once the name failed; the session password never shows.
    EXPECT_EQ(lines.find("Unable to set country code"), std::string::npos);
    EXPECT_EQ(lines.find("session-secret-XYZ"), std::string::npos);
}

TEST_F(RegistryInterfaceTest, DefaultFoldersEndAtTheFirstGap)
{
    putText(kTrayIcon, L"defaultAudioFolder", L"/srv/music");
    putText(kTrayIcon, L"defaultAudioFolder2", L"/srv/music2");
    // The entry that is already there shows that the reader appends to the list it is given and
    // does not clear it.
    std::vector<std::wstring> folders{L"kept"};
    registry.getDefaultFolders(L"audio", folders);
    // The walk goes from the value without a number to 1, 2 and so on. Number 1 is missing here,
    // so number 2 is not reached.
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"kept", L"/srv/music"}));

    // Closing the gap at 1 brings number 2 into the list. The empty text at 3 now ends the walk,
    // just as a missing value would, and number 4 stays out.
    putText(kTrayIcon, L"defaultAudioFolder1", L"/srv/music1");
    putText(kTrayIcon, L"defaultAudioFolder3", L"");
    putText(kTrayIcon, L"defaultAudioFolder4", L"/srv/music4");
    folders.clear();
    registry.getDefaultFolders(L"audio", folders);
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"/srv/music", L"/srv/music1", L"/srv/music2"}));
}

TEST_F(RegistryInterfaceTest, TheInstallationIsRecordedFromWhereTheProgramRunsOnlyWhenMissing)
{
    // This test runs from its build's tests/bin/: the installation is the folder above.
    const std::string exe = kiv::platform::executablePath();
    // Cuts off the program name and the "bin" before it, and keeps the slash: for
    // /b/tests/bin/prog the last slash is at 12, 12 - 3 = 9, and the first nine characters are
    // /b/tests/.
    const std::string installation = exe.substr(0, exe.rfind('/') - 3);
    // The cut above is right only if the folder really is called bin, so this is checked before
    // the result is used.
    ASSERT_EQ(exe.compare(installation.size(), 4, "bin/"), 0) << exe;
    const wchar_t* const streamer = L"Software\\Dorvane\\Kiv\\KivStreamer";
    registry.recordInstallationWhenMissing();
    std::wstring value;
    ASSERT_TRUE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", value));
    EXPECT_EQ(value, kiv::platform::fileNameToWide(installation));
    // The engine is recorded only where it is.
    const bool engine = ::access((installation + "bin/KivStreamerClient").c_str(), X_OK) == 0;
    value.clear();
    // Compares the success of the read with the presence of the engine, so the test holds in a
    // build with it and in one without.
    EXPECT_EQ(CRegistry::getInstance()->getString(streamer, L"KivStreamerClientPath", value), engine);

    // What an installation wrote stays.
    putText(L"Software\\Dorvane\\Kiv", L"InstallDir", L"/opt/kiv/");
    putText(streamer, L"KivStreamerClientPath", L"/opt/kiv/bin/engine");
    // Both values are present now and differ from what the call would work out for itself, so any
    // rewriting would show.
    registry.recordInstallationWhenMissing();
    ASSERT_TRUE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", value));
    EXPECT_EQ(value, L"/opt/kiv/");
    ASSERT_TRUE(CRegistry::getInstance()->getString(streamer, L"KivStreamerClientPath", value));
    EXPECT_EQ(value, L"/opt/kiv/bin/engine");
}

TEST_F(RegistryInterfaceTest, UnwrittenDefaultFoldersAreTheUsersOwnAndAWrittenEmptyListStaysEmpty)
{
    const std::string home = root.path();
    const std::pair<const wchar_t*, std::string> unwritten[] = {
        {L"audio", home + "/Music"}, {L"video", home + "/Videos"}, {L"photo", home + "/Pictures"}};
    for (const auto& c : unwritten) {
        std::vector<std::wstring> folders;
        // No default folder value has been stored yet, so the answer comes from the user's home.
        registry.getDefaultFolders(c.first, folders);
        EXPECT_EQ(folders, std::vector<std::wstring>{kiv::platform::utf8ToWide(c.second)}) << narrow(c.first);
        // The home starts without these folders, so asking for the defaults must also have created
        // them.
        EXPECT_TRUE(std::filesystem::is_directory(c.second)) << c.second;
    }
    std::vector<std::wstring> documents;
    registry.getDefaultFolders(L"document", documents);
    // Documents are the exception: without a stored value the list stays empty, and no folder is
    // created as a side effect.
    EXPECT_TRUE(documents.empty());
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents"));

    // An installation that offers no music writes the list empty; its
    // numbered values do not count without the first.
    putText(kTrayIcon, L"defaultAudioFolder", L"");
    putText(kTrayIcon, L"defaultAudioFolder1", L"/srv/music1");
    // The Music folder was made in the loop above, so an empty list here is due to the stored
    // empty text and not to a folder that is lacking.
    std::vector<std::wstring> folders;
    registry.getDefaultFolders(L"audio", folders);
    EXPECT_TRUE(folders.empty());
}

TEST_F(RegistryInterfaceTest, DefaultFoldersPerMediaTypeAndUnknownTypes)
{
    // The media type and the value name do not always use the same word: "photo" is stored under
    // defaultPictureFolder.
    const std::pair<const wchar_t*, const wchar_t*> types[] = {
        {L"audio", L"defaultAudioFolder"}, {L"video", L"defaultVideoFolder"}, {L"photo", L"defaultPictureFolder"},
        {L"document", L"defaultDocumentFolder"}};
    for (const auto& t : types) {
        putText(kTrayIcon, t.second, std::wstring(L"/x/") + t.first);
        std::vector<std::wstring> folders;
        registry.getDefaultFolders(t.first, folders);
        EXPECT_EQ(folders, std::vector<std::wstring>{std::wstring(L"/x/") + t.first});
    }
    // Type names are matched exactly and with their case, so "Audio" is as unknown as "playlist".
    for (const wchar_t* unknown : {L"Audio", L"", L"playlist", L"music"}) {
        std::vector<std::wstring> folders;
        try {
            registry.getDefaultFolders(unknown, folders);
            ADD_FAILURE() << "no exception for " << narrow(unknown);
        } catch (const KivAPIInvalidParameterException& e) {
            EXPECT_EQ(e.getCode(), 1);
            EXPECT_STREQ(e.getMessage(), L"");
        }
        EXPECT_TRUE(folders.empty());
    }
}

TEST_F(RegistryInterfaceTest, PlaceholdersBecomeTheWellKnownFoldersAndAreCreated)
{
    const std::wstring home = kiv::platform::utf8ToWide(root.path());
    // A placeholder counts only as the whole value and in capitals. "%MYMUSIC%/Rock" and
    // "%mymusic%" are therefore handed back unchanged, as is the unknown %DESKTOP%.
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {L"%MYMUSIC%", home + L"/Music"},
        {L"%MYPICTURES%", home + L"/Pictures"},
        {L"%MYVIDEO%", home + L"/Videos"},
        {L"%MYDOCUMENTS%", home + L"/Documents"},
        {L"%COMMON_MUSIC%", home + L"/Public/Music"},
        {L"%COMMON_PICTURES%", home + L"/Public/Pictures"},
        {L"%COMMON_VIDEO%", home + L"/Public/Videos"},
        {L"%COMMON_DOCUMENTS%", home + L"/Public"},
        {L"%mymusic%", L"%mymusic%"},
        {L"%DESKTOP%", L"%DESKTOP%"},
        {L"%MYMUSIC%/Rock", L"%MYMUSIC%/Rock"},
    };
    for (const auto& c : cases) {
        putText(kTrayIcon, L"defaultVideoFolder", c.first);
        std::vector<std::wstring> folders;
        registry.getDefaultFolders(L"video", folders);
        // Must stop the test when it fails, because the next line reads the first element.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0], c.second) << narrow(c.first);
        // A replaced placeholder is an absolute path, and its folder must exist by now. An
        // unreplaced one begins with a percent sign and names no folder to look for.
        if (c.second[0] == L'/') {
            EXPECT_TRUE(std::filesystem::is_directory(narrow(c.second))) << narrow(c.second);
        }
    }
}

// Two different failures, no home and a folder that cannot be made, have the same outcome: the
// stored text comes back as it is, without an exception.
TEST_F(RegistryInterfaceTest, PlaceholderThatCannotBeResolvedStaysAsText)
{
    putText(kTrayIcon, L"defaultAudioFolder", L"%MYMUSIC%");
    // No HOME: there is no user folder.
    unsetenv("HOME");
    std::vector<std::wstring> folders;
    registry.getDefaultFolders(L"audio", folders);
    EXPECT_EQ(folders, std::vector<std::wstring>{L"%MYMUSIC%"});

    // A file where the folder would be: it cannot be made.
    setenv("HOME", root.path().c_str(), 1);
    { std::FILE* f = std::fopen((root.path() + "/Music").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // The reader appends, so without this the entry from the first half would still be in the list
    // and the comparison would fail.
    folders.clear();
    registry.getDefaultFolders(L"audio", folders);
    EXPECT_EQ(folders, std::vector<std::wstring>{L"%MYMUSIC%"});
}

// Nothing has written a product name into the fresh store. The checks must answer no and not
// throw.
TEST_F(RegistryInterfaceTest, EditionChecksAreFalseWithoutAProductName)
{
    EXPECT_FALSE(registry.isVista());
    EXPECT_FALSE(registry.isVistaPremiumOrUltimate());
    EXPECT_FALSE(registry.isWindows7());
    EXPECT_FALSE(registry.isWindows7MediaCenterEdition());
}

TEST_F(RegistryInterfaceTest, EditionChecksSearchTheProductNameCaseSensitively)
{
    struct Case {
        const wchar_t* name;
        bool vista, premiumOrUltimate, seven, mediaCenter;
    };
    // The edition words count only together with the right system: "Windows 7 Home Premium" is a
    // media center edition but not a premium Vista. Starter and Home Basic are Windows 7 without
    // being media center editions, and the lower-case name matches nothing.
    const Case cases[] = {
        {L"Windows Vista (TM) Home Premium", true, true, false, false},
        {L"Windows Vista (TM) Ultimate", true, true, false, false},
        {L"Windows Vista (TM) Business", true, false, false, false},
        {L"Windows 7 Home Premium", false, false, true, true},
        {L"Windows 7 Starter", false, false, true, false},
        {L"Windows 7 Home Basic", false, false, true, false},
        {L"windows 7 ultimate", false, false, false, false},
    };
    for (const Case& c : cases) {
        putText(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", c.name);
        EXPECT_EQ(registry.isVista(), c.vista) << narrow(c.name);
        EXPECT_EQ(registry.isVistaPremiumOrUltimate(), c.premiumOrUltimate) << narrow(c.name);
        EXPECT_EQ(registry.isWindows7(), c.seven) << narrow(c.name);
        EXPECT_EQ(registry.isWindows7MediaCenterEdition(), c.mediaCenter) << narrow(c.name);
    }
}

TEST_F(RegistryInterfaceTest, TextsOfMoreThan2048BytesReadAsTheDefault)
{
    // The store counts two bytes a character: 1023 * 2 + 2 = 2048 just fits.
    putText(kControlPanel, L"lastSession", std::wstring(1023, L'a')); // 2048 bytes with the terminating 0
    EXPECT_EQ(registry.getSessionUser().size(), 1023u);
    // One character more makes 2050 bytes. The reader then gives the default, not a text cut to
    // the limit.
    putText(kControlPanel, L"lastSession", std::wstring(1024, L'a'));
    EXPECT_EQ(registry.getSessionUser(), L"");
}

// The command to start is built from InstallDir, which a fresh store does not hold. The call must
// fail before it writes anything, or an entry without a usable program would be left behind.
TEST_F(RegistryInterfaceTest, AutoStartNeedsTheInstallationFolder)
{
    LogCapture log;
    try {
        registry.setRunKeyAutoStart(true);
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
    }
    EXPECT_FALSE(registry.isAutoStartEnabled());
    // Missing, not empty: switching autostart off leaves an empty value, so this shows that the
    // value was never touched.
    EXPECT_EQ(text(kRun, L"Kiv"), L"<missing>");
    EXPECT_FALSE(std::filesystem::exists(AutoStartEntry::path()));
    EXPECT_EQ(log.count("[RegistryInterface::setRunKeyAutoStart]"), 1);
}

TEST_F(RegistryInterfaceTest, AutoStartWritesTheRunValueAndTheAutostartEntry)
{
    const std::string entry = root.path() + "/.config/autostart/kiv-launcher.desktop";
    EXPECT_EQ(AutoStartEntry::path(), entry);
    // The folder may be stored with or without a closing slash. Both forms must give the same
    // command, without a double slash before bin.
    for (const wchar_t* installDir : {L"/opt/kiv", L"/opt/kiv/"}) {
        putText(kProduct, L"InstallDir", installDir);
        registry.setRunKeyAutoStart(true);
        EXPECT_TRUE(registry.isAutoStartEnabled());
        EXPECT_EQ(text(kRun, L"Kiv"), L"\"/opt/kiv/bin/KivLauncher\" /background");
        const std::string desktop = readFileBytes(entry);
        // The line breaks on both sides tie the match to the whole line, so extra text after
        // /background would fail.
        EXPECT_NE(desktop.find("\nExec=\"/opt/kiv/bin/KivLauncher\" /background\n"), std::string::npos) << desktop;
    }
    registry.setRunKeyAutoStart(false);
    EXPECT_FALSE(registry.isAutoStartEnabled());
    EXPECT_EQ(text(kRun, L"Kiv"), L""); // kept, emptied
    EXPECT_FALSE(std::filesystem::exists(entry));
    registry.setRunKeyAutoStart(false); // no entry to remove: still fine
}

TEST_F(RegistryInterfaceTest, AutostartEntryPassesTheDesktopFileValidator)
{
    int status = 0;
    run("command -v desktop-file-validate", status);
    if (status != 0)
        KIV_SKIP_OR_FAIL("desktop-file-validate (package desktop-file-utils) is not installed");
    const std::string base = root.path() + "/inst";
    // None of these folders is created, as only the text of the path matters here. The last one
    // gathers characters that need care in an Exec line: space, dollar, backquote, double quote,
    // percent and backslash.
    for (const std::string& folder : {base, base + "/with space", base + "/odd $HOME `x` \"q\" 100% back\\slash"}) {
        SCOPED_TRACE(folder);
        // Changing InstallDir and switching on again replaces the entry of the round before; there
        // is no need to switch off in between.
        putText(kProduct, L"InstallDir", kiv::platform::utf8ToWide(folder));
        registry.setRunKeyAutoStart(true);
        const std::string output = run("desktop-file-validate " + shellQuote(AutoStartEntry::path()), status);
        EXPECT_EQ(status, 0) << output;
        // The validator can print warnings and still exit with 0, so silence is asked for as well.
        EXPECT_EQ(output, "");
        const std::string desktop = readFileBytes(AutoStartEntry::path());
        const std::size_t exec = desktop.find("\nExec=");
        ASSERT_NE(exec, std::string::npos);
        // The key with its line break is 6 characters long. For "\nExec=ab\n" found at 0 the next
        // line break is at 8, and 8 - 0 - 6 = 2 characters remain: "ab".
        const std::string line = desktop.substr(exec + 6, desktop.find('\n', exec + 1) - exec - 6);
        EXPECT_EQ(line.substr(line.size() - std::string(" /background").size()), " /background");
    }
    // The rule for a backslash inside the quotes: four in the file.
    EXPECT_EQ(AutoStartEntry::execLine(L"/a\\b"), "\"/a\\\\\\\\b\" /background");
    // The dollar gets one backslash from the quoting, which the file's escaping makes two. The
    // percent sign is doubled because a single one starts a field code.
    EXPECT_EQ(AutoStartEntry::execLine(L"/a$b%c"), "\"/a\\\\$b%%c\" /background");
    // A line break would end the Exec line early, so such a path gives an empty text in place of a
    // command.
    EXPECT_EQ(AutoStartEntry::execLine(L"/a\nb"), "");
}

TEST_F(RegistryInterfaceTest, AutoUpdatesSettingSeenByTheToolsOfTheStore)
{
    registry.enableAutoUpdates(true);
    int status = 0;
    const std::string kivreg = std::string(KIV_API_TEST_BIN_DIR) + "/kivreg";
    // The tool runs as a process of its own, so the value must already be in the store and not
    // just in this process. Single quotes keep the shell from touching the backslashes of the key.
    std::string out = run(shellQuote(kivreg) + " get 'Software\\Dorvane\\Kiv\\Config' preferences.autoUpdates.enabled", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "true\n");

    run("command -v sqlite3", status);
    if (status != 0)
        KIV_SKIP_OR_FAIL("sqlite3 is not installed");
    // Reads the table directly, past the project's own code, to pin the stored form. hex() makes
    // the bytes printable, and sqlite3 puts a bar between the columns by default.
    out = run("sqlite3 " + shellQuote(root.path() + "/registry.db") +
                  " \"SELECT key, type, hex(data) FROM reg_values WHERE name = 'preferences.autoUpdates.enabled'\"",
              status);
    // Four letters and the terminating 0 at two bytes each make 10 bytes, which is 20 hex digits.
    EXPECT_EQ(status, 0) << out;
    // REG_SZ (1), UTF-16LE "true" with its terminating 0.
    EXPECT_EQ(out, "Software\\Dorvane\\Kiv\\Config|1|74007200750065000000\n");
}
