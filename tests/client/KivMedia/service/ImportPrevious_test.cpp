// The import from the previous version on a built library, with the
// previous version ("UpgradeMedia") and the other modules the upgrade asks
// ("KivLauncher", "KivStreamer", "TzPVR") stood in by one in-process
// satellite: what each step creates, its errors, the registry settings, the
// outgoing requests and the control panel's start.

#include "PeerStandIns.h"
#include "SatelliteTestSupport.h"

#include "kiv/store/CShareUser.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"

#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

namespace fs = std::filesystem;

namespace {

const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kDigest1(40, L'a');
const std::wstring kDigest2(40, L'b');

/// A bus value tree: a text, an integer, or a list of trees.
struct Tree {
    std::variant<std::wstring, int, std::vector<Tree>> value;
    Tree(const wchar_t* text) : value(std::wstring(text)) {}
    Tree(std::wstring text) : value(std::move(text)) {}
    Tree(int number) : value(number) {}
    Tree(std::initializer_list<Tree> items) : value(std::vector<Tree>(items)) {}
};

void put(VARIANT& out, const Tree& tree)
{
    VariantClear(&out);
    if (auto text = std::get_if<std::wstring>(&tree.value)) {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(text->c_str());
    } else if (auto number = std::get_if<int>(&tree.value)) {
        out.vt = VT_I4;
        out.lVal = *number;
    } else {
        const auto& items = std::get<std::vector<Tree>>(tree.value);
        VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(items.size()));
        for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
            HeldVariant one;
            put(one.v, items[static_cast<std::size_t>(i)]);
            VUtil::PutElement_VARIANT(out, i, one.v);
        }
    }
}

/// Element index of a request's parameter as text ("" when it is none).
std::wstring textAt(const VARIANT& in, LONG index)
{
    try {
        return VUtil::GetElementWString(in, index);
    } catch (const VekException&) {
        return std::wstring();
    }
}

class ImportPreviousTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "media_service_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        SatelliteTest::SetUp();
        auto owned = std::make_unique<PeerStandIns>();
        peers = owned.get();
        app->attachSatellite(std::move(owned));
    }
    /// The previous version with its two accounts, one of them listed twice.
    void answerAccounts()
    {
        peers->answer(L"UpgradeMedia", L"ListAccountInfo",
                      {[](const VARIANT&, VARIANT& list) {
                           put(list, {{L"carol", L"CAROL", kDigest1}, {L"dave", L"DAVE", kDigest1},
                                      {L"carol", L"CAROL", kDigest2}});
                       },
                       0});
    }
    std::vector<std::wstring> logins() { return manager->getUsers(); }
    std::wstring setting(const std::wstring& user, const std::wstring& name)
    {
        return CUser(user, L"", L"", L"", L"").getSettingValue(name);
    }
    long long rows(const std::wstring& user, const std::wstring& sql)
    {
        MediaAutoReleaseConnection other(manager->getConnection(user));
        DBResultTable table;
        other.connection->Execute(sql, table);
        table.first();
        return table.getInt64(0);
    }

    PeerStandIns* peers{nullptr};
};

TEST_F(ImportPreviousTest, WithoutThePreviousVersionEachStepLogsOneFatalLineAndCreatesNothing)
{
    const auto before = logins();
    app->importUsers();
    app->importRootPaths();
    app->importExtensions();
    app->importSharing();
    app->importUserSettings();
    EXPECT_EQ(logins(), before);
    const std::wstring absent = std::to_wstring(static_cast<int>(PeerStandIns::kAbsent));
    const std::wstring lines[] = {
        L"[CKivMediaApp::importUsers] Vek error trying to execute\t\t\t\t\t\t\t ListAccountInfo request: ",
        L"[CKivMediaApp::importRootPaths] Vek error trying to execute\t\t\t\t\t\t\t\t\t GetRootFolders request: ",
        L"[CKivMediaApp::importExtensions] Vek error trying to execute\t\t\t\t\t\t\t\t\t GetExtensions request: ",
        L"[CKivMediaApp::importSharing] Vek error trying to execute\t\t\t\t\t\t\t\t ListShareUsers request: ",
        L"[CKivMediaApp::importUserSettings] Vek error trying to execute\t\t\t\t\t\t\t\t GetUserSetting request: "};
    for (const std::wstring& line : lines) EXPECT_EQ(log->countOf(LOG_FATAL, line + absent), 1) << line.c_str();
    // Each step stopped at its first failed request.
    EXPECT_EQ(peers->servicesTo(L"UpgradeMedia"),
              (std::vector<std::wstring>{L"ListAccountInfo", L"GetRootFolders", L"GetExtensions", L"ListShareUsers",
                                         L"GetUserSettings"}));
}

TEST_F(ImportPreviousTest, AccountsRootsExtensionsSharesAndSettingsAreImported)
{
    answerAccounts();
    app->importUsers();
    const auto after = logins();
    EXPECT_EQ(std::count(after.begin(), after.end(), L"carol"), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), L"dave"), 1);
    // The later entry's password, kept in its stored form.
    EXPECT_EQ(CUser(L"carol", L"", L"", L"", L"").getDecryptPassword(), kDigest2);
    EXPECT_FALSE(log->mentions(kDigest1));
    EXPECT_FALSE(log->mentions(kDigest2));

    const std::wstring music = kiv::platform::fileNameToWide(root.path() + "/oldmusic");
    fs::create_directories(root.path() + "/oldmusic");
    peers->answer(L"UpgradeMedia", L"GetRootFolders",
                  {[music](const VARIANT& in, VARIANT& list) {
                       if (textAt(in, 0) == L"carol" && textAt(in, 1) == L"audio") put(list, {{music}});
                   },
                   0});
    app->importRootPaths();
    // One call per login and media type, also for the empty answers.
    EXPECT_EQ(peers->servicesTo(L"UpgradeMedia").size(), 1u + 4u * after.size());
    EXPECT_EQ(CUser(L"carol", L"", L"", L"", L"").getRootFolders(L"audio").count(music), 1u);
    EXPECT_EQ(CUser(L"dave", L"", L"", L"", L"").getRootFolders(L"audio").count(music), 0u);

    peers->answer(L"UpgradeMedia", L"GetExtensions",
                  {[](const VARIANT& in, VARIANT& list) {
                       if (textAt(in, 0) == L"carol" && textAt(in, 1) == L"audio") put(list, {L"oldx"});
                   },
                   0});
    app->importExtensions();
    EXPECT_EQ(rows(L"carol", L"SELECT count(*) FROM Extensions WHERE Extension='.oldx'"), 1);
    EXPECT_EQ(rows(L"dave", L"SELECT count(*) FROM Extensions WHERE Extension='.oldx'"), 0);

    // The second share user has no e-mail: the rest of carol's share users
    // are left out, her shares still come.
    peers->answer(L"UpgradeMedia", L"ListShareUsers",
                  {[](const VARIANT& in, VARIANT& list) {
                       if (textAt(in, 0) == L"carol")
                           put(list, {{L"KEY1", {L"one@example.org"}}, {L"KEY2", {}}, {L"KEY3", {L"three@example.org"}}});
                   },
                   0});
    peers->answer(L"UpgradeMedia", L"ListSharings",
                  {[](const VARIANT& in, VARIANT& list) {
                       if (textAt(in, 0) == L"carol")
                           put(list, {{L"KEY1", L"Kshared1", 3, L"x", L"2020-01-02 03:04:05"},
                                      {L"KEY1", L"Kshared2", L"not an integer", L"x", L"2020-01-02"},
                                      {L"KEY1", L"Kshared3", 3, L"x", L"2020-01-03"}});
                   },
                   0});
    app->importSharing();
    EXPECT_EQ(rows(L"carol", L"SELECT count(*) FROM ShareUsers WHERE PersonPublicKey='KEY1'"), 1);
    EXPECT_EQ(rows(L"carol", L"SELECT count(*) FROM ShareUsers WHERE PersonPublicKey IN ('KEY2','KEY3')"), 0);
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::importSharing] Unexpected error1: "));
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::importSharing] Unexpected error2: "));
    EXPECT_EQ(rows(L"carol", L"SELECT count(*) FROM ShareMap WHERE MediumIDStr='Kshared1' AND "
                             L"ShareDate='2020-01-02 03:04:05' AND AccessCount=0"),
              1);
    EXPECT_EQ(rows(L"carol", L"SELECT count(*) FROM ShareMap WHERE MediumIDStr IN ('Kshared2','Kshared3')"), 0);

    peers->answer(L"UpgradeMedia", L"GetUserSettings",
                  {[](const VARIANT& in, VARIANT& list) {
                       const std::wstring who = textAt(in, 0);
                       put(list, {{L"/up/photo/" + who}, {L"/up/audio/" + who}, {L"/up/video/" + who},
                                  {L"/up/document/" + who}});
                   },
                   0});
    app->importUserSettings();
    EXPECT_EQ(setting(L"carol", L"upload.folder.audio"), L"/up/audio/carol");
    EXPECT_EQ(setting(L"dave", L"upload.folder.document"), L"/up/document/dave");
}

TEST_F(ImportPreviousTest, MalformedAnswersAreLoggedAndTheStepGoesOn)
{
    // An account that is no array: the ones read before it are still made.
    peers->answer(L"UpgradeMedia", L"ListAccountInfo",
                  {[](const VARIANT&, VARIANT& list) { put(list, {{L"erin", L"E", kDigest1}, L"garbage"}); }, 0});
    app->importUsers();
    const auto after = logins();
    EXPECT_EQ(std::count(after.begin(), after.end(), L"erin"), 1);
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::importUsers] Unexpected error: "));

    // A non-zero return code is an unexpected error of that unit only: every
    // login and media type is still asked.
    peers->answer(L"UpgradeMedia", L"GetExtensions", {nullptr, 5});
    app->importExtensions();
    int unexpected = 0;
    for (const auto& one : peers->sent()) unexpected += one.service == L"GetExtensions";
    EXPECT_EQ(unexpected, static_cast<int>(4 * after.size()));
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::importExtensions] Unexpected error: "));

    // A settings answer with too few values stores nothing for that login.
    peers->answer(L"UpgradeMedia", L"GetUserSettings",
                  {[](const VARIANT&, VARIANT& list) { put(list, {{L"/only/one"}}); }, 0});
    app->importUserSettings();
    EXPECT_EQ(setting(L"erin", L"upload.folder.photo"), L"");
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::importUserSettings] Unexpected error: "));
}

TEST_F(ImportPreviousTest, RegistrySettingsFollowTheUsersRunValue)
{
    const std::string config = root.path() + "/config";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string keptConfig = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::wstring install = kiv::platform::fileNameToWide(root.path() + "/install");
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", install);
    const kiv::platform::Registry user(kiv::platform::Hive::CurrentUser);
    const kiv::platform::Registry machine(kiv::platform::Hive::LocalMachine);
    const std::string run = kiv::platform::wideToUtf8(kRunKey);

    struct Case {
        const char* what;
        int autoUpdate; ///< -1: no value
        const wchar_t* userRun; ///< null: no value
        bool written;
    };
    const Case cases[] = {
        {"auto update on, run value set", 1, L"\"C:\\old\\Kiv.exe\" /background", true},
        {"auto update off, run value empty", 0, L"", false},
        {"no values at all", -1, nullptr, false},
    };
    for (const Case& c : cases) {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"preferences.autoUpdates.enabled",
                                            L"false");
        machine.deleteValue(run, "Kiv");
        user.deleteValue(run, "Kiv");
        machine.deleteValue("Software\\Dorvane\\Kiv\\KivTrayIcon", "AutoUpdate");
        fs::remove(AutoStartEntry::path());
        if (c.autoUpdate >= 0)
            writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"AutoUpdate", static_cast<DWORD>(c.autoUpdate));
        if (c.userRun) {
            ASSERT_TRUE(user.setValue(run, "Kiv", kiv::platform::kRegSz, kiv::platform::Registry::encodeString(c.userRun)));
        }

        app->importRegistrySettings();
        std::wstring enabled;
        CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Config", L"preferences.autoUpdates.enabled",
                                            enabled);
        EXPECT_EQ(enabled, c.autoUpdate > 0 ? L"true" : L"false") << c.what;
        uint32_t type = 0;
        std::string data;
        const bool hasRun = machine.getValue(run, "Kiv", type, data);
        EXPECT_EQ(hasRun, c.written) << c.what;
        EXPECT_EQ(fs::exists(AutoStartEntry::path()), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(kiv::platform::Registry::decodeString(data), L"\"" + install + L"/bin/KivLauncher\" /background");
        }
        EXPECT_EQ(log->countOf(LOG_WARN, L"[CKivMediaApp::importRegistrySettings] can't retrieve auto start setting"),
                  c.written ? 0 : 1)
            << c.what;
        log = std::make_shared<KeptLines>();
        setModuleLogger(log);
    }
    if (oldConfig) setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ImportPreviousTest, OutgoingRequestsGoToTheirModulesAndFailuresAreOnlyLogged)
{
    // All absent first.
    app->restartKiv();
    app->removeOldKivPasses();
    app->detectTuners();
    const std::wstring absent = std::to_wstring(static_cast<int>(PeerStandIns::kAbsent));
    EXPECT_TRUE(log->has(LOG_FATAL, L"[CKivMediaApp::restartKiv] Vek error trying to execute RestartKiv request: " + absent));
    EXPECT_TRUE(log->has(LOG_ERROR, L"[CKivMediaApp::removeOldKivPasses] Vek error trying to execute\t\t\t\t\t\t\t "
                                    L"RemoveAllKivPasses request: " +
                                        absent));

    peers->answer(L"KivLauncher", L"RestartKiv", {nullptr, 0});
    peers->answer(L"TzPVR", L"RemoveAllKivPasses", {nullptr, 3});
    app->restartKiv();
    app->removeOldKivPasses();
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::removeOldKivPasses] Unexpected error: "));
    EXPECT_FALSE(log->mentions(L"[CKivMediaApp::restartKiv] Unexpected error: "));
    const auto sent = peers->sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3].destination, L"KivLauncher");
    EXPECT_EQ(sent[3].flags, VEK_NOFLAGS);
    EXPECT_EQ(sent[4].destination, L"TzPVR");
    EXPECT_EQ(sent[4].service, L"RemoveAllKivPasses");
    EXPECT_EQ(sent[4].flags, VEK_NOFLAGS);
}

TEST_F(ImportPreviousTest, TheControlPanelStartsInItsUpgradeModeAndAMissingOneIsLogged)
{
    const std::string bin = root.path() + "/install/bin";
    fs::create_directories(bin);
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                        kiv::platform::fileNameToWide(root.path() + "/install"));
    app->launchControlPanelUpgrade();
    EXPECT_TRUE(log->mentions(L"[CKivMediaApp::launchControlPanelUpgrade] KivControlPanel could not be started"));

    const std::string record = root.path() + "/panel.args";
    {
        std::ofstream panel(bin + "/KivControlPanel");
        panel << "#!/bin/sh\necho \"$@\" >> '" << record << "'\n";
    }
    fs::permissions(bin + "/KivControlPanel", fs::perms::owner_all);
    app->launchControlPanelUpgrade();
    std::string line;
    for (int i = 0; i < 300 && line.empty(); ++i) {
        std::ifstream in(record);
        std::getline(in, line);
        if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(line, "--upgrade");
}

} // namespace
