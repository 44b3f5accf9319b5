// The media server's module object on the project's bus directory, inside a
// network namespace with a veth pair (module_in_netns.sh), against
// stand-ins of the library, the stream proxy, the image service, the widget
// runtime and the launcher.
#include "kiv/dms/KivDMS.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpWebServer.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "StubServices.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Tries done first and looks at the clock only after a failed try, so a condition that already
// holds returns without a sleep and even ms = 0 gives one try. A done() that blocks, such as a
// curl call, can overrun the limit by its own length.
bool waitUntil(const std::function<bool()>& done, int ms = 15000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns only what the command writes to its standard output. The exit status is dropped and a
// failed popen gives an empty string, so a failed curl shows up as text that the caller's
// expectation does not find.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Set before a start of the device, which takes it from there. With an empty value the start needs
// a default route to find its address, which WaitsForAnAddressAndStopEndsTheWait relies on.
void setListenAddress(const wchar_t* address)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"upnp.listenAddress", address);
}

} // namespace

class KivDMSModuleNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves module null and m_started false. TearDown still runs after it, so it
        // tests both before using them.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_DMS_MODULE"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivdms_module_netns)";
        // Qt allows one application object in a process and keeps references to argc and argv, so
        // these are static and the object is left alive for the tests that follow.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char program[] = "kivdms_module_tests";
            static char* argv[] = {program, nullptr};
            new QCoreApplication(argc, argv);
        }
        InProcessDirectory& directory = InProcessDirectory::get(KIV_DMS_TEST_BIN_DIR "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only after initialize succeeded, so that TearDown does not close a directory that
        // this test did not open.
        m_started = true;
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", KIV_DMS_TEST_INSTALL_DIR);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.1.0");
        // One test deletes the default route. "replace" puts it back whether or not it is there,
        // so the order of the tests does not matter.
        std::system("ip route replace default via 10.91.0.2 dev kivm0 2>/dev/null");
        setListenAddress(L"");
        for (auto* stub : {&proxy, &image, &widgets, &launcher, &caller}) ASSERT_EQ(stub->Connect(L"127.0.0.1", name(stub)), 0);
        // Installed before the library connects, so its account list is ready when the module
        // first asks: one row, whose first text is the login shown in the device's name.
        media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
            HeldVariant account;
            StubServices::texts(account.v, {L"user1", L"user1-win", L"digest"});
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_VARIANT(out, 0, account.v);
        });
        module.reset(new KivDMS);
        ASSERT_TRUE(module->initialize(L""));
    }
    void TearDown() override
    {
        if (module) module->shutdown();
        module.reset();
        for (auto* stub : {&media, &proxy, &image, &widgets, &launcher, &caller}) stub->Disconnect();
        if (m_started) InProcessDirectory::get(KIV_DMS_TEST_BIN_DIR "/VekDirectory.so").close(0);
    }
    const wchar_t* name(StubServices* stub)
    {
        return stub == &media      ? L"KivMediaV2"
               : stub == &proxy    ? L"KivStreamProxy"
               : stub == &image    ? L"TzImageProcessor"
               : stub == &widgets  ? L"ZumletManager"
               : stub == &launcher ? L"KivLauncher"
                                   : L"ControlPanel";
    }
    /// The library announces itself: its "IsReady" appears on the bus.
    void libraryReady() { ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0); }
    // Returns -1 if the request itself fails, otherwise the service's return code, where the tests
    // expect 0. After an "off" they check up() at once; after an "on" they wait, because the start
    // finishes later.
    LONG setServer(bool on)
    {
        HeldVariant input, result, codes;
        VUtil::CreateVariantArray(input.v, 1);
        VUtil::PutElement_bool(input.v, 0, on);
        if (caller.Request(L"KivDMS", L"SetUPnPAVMediaServer", input.v, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return -1;
        return VUtil::GetSingleRetcode(codes.v);
    }
    bool up() { return module->isDeviceUp(); }

    // Declared first, so it is built before the other members and destroyed after them.
    TempRoot root;
    StubServices media{{L"ListAccountInfo", L"SearchMedia", L"IsReady"}};
    StubServices proxy{{L"RegisterProfile", L"GetStreamURL"}};
    StubServices image{{L"Resize Image And Get Bytes From Id"}};
    StubServices widgets{{L"getZumlets", L"getZumletContent"}};
    StubServices launcher{{L"Display Tray Icon Balloon Tip"}};
    StubServices caller{{L"Nothing"}};
    std::unique_ptr<KivDMS> module;

private:
    bool m_started{false};
};

TEST(KivDMSName, FriendlyNames)
{
    // An empty login keeps its parentheses, and the wide login comes out as UTF-8: U+00F6 becomes
    // the two bytes C3 B6.
    const struct {
        const char* host;
        const wchar_t* login;
        const char* name;
    } cases[] = {{"HOMEPC", L"user1", "Kiv: HOMEPC (user1)"},
                 {"HOMEPC", L"", "Kiv: HOMEPC ()"},
                 {"<unknown>", L"user1", "Kiv: <unknown> (user1)"},
                 {"pc", L"j\u00f6rg", "Kiv: pc (j\xc3\xb6rg)"}};
    for (const auto& c : cases) EXPECT_EQ(c.name, KivDMS::friendlyName(c.host, c.login));
}

TEST_F(KivDMSModuleNetns, StartsOnceTheLibraryIsReadyAndIsSwitchedOffAndOn)
{
    // The module is initialized, but without the library there is no device yet.
    EXPECT_FALSE(up());
    libraryReady();
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    // The array starts as all zeros and gethostname gets one byte less than its size, so the name
    // stays terminated even if it is cut.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const std::string description = run("curl -s --max-time 5 " + UpnpWebServer::getBaseUrl() + "/");
    EXPECT_NE(std::string::npos, description.find(std::string("<friendlyName>Kiv: ") + host + " (user1)</friendlyName>"))
        << description;
    for (const char* service : {"ContentDirectory:1", "ConnectionManager:1", "X_MS_MediaReceiverRegistrar:1"})
        EXPECT_NE(std::string::npos, description.find(service)) << service;
    ASSERT_TRUE(module->getContentDirectory());
    EXPECT_TRUE(module->getContentDirectory()->findObject("0/Video/tv"));
    // The library going away leaves the device up; its return starts nothing new.
    media.Disconnect();
    // Nothing is expected to change, so there is no condition to poll for; a fixed pause gives an
    // unwanted restart time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(up());
    const auto directory = module->getContentDirectory();
    libraryReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The same directory object means that the device was not built a second time.
    EXPECT_EQ(directory, module->getContentDirectory());

    // Off: the switch is written and the device goes; the library's next
    // announcement does not bring it back.
    EXPECT_EQ(0, setServer(false));
    EXPECT_FALSE(up());
    // Neither 0 nor 1, so a read that leaves value untouched cannot pass for a stored "off".
    DWORD value = 7;
    ASSERT_TRUE(CRegistry::getInstance()->getDWORD(KivDMS::kSwitchKey, KivDMS::kSwitchName, value));
    EXPECT_EQ(0u, value);
    media.Disconnect();
    libraryReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(up());

    // On twice in a row, then off and on at once: one device at a time.
    EXPECT_EQ(0, setServer(true));
    EXPECT_EQ(0, setServer(true));
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    EXPECT_EQ(0, setServer(false));
    // Sent right behind the "off" with no wait between them, so the new start follows directly on
    // the stop.
    EXPECT_EQ(0, setServer(true));
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    // Starting a running device and stopping a stopped one must both change nothing.
    module->startDevice();
    EXPECT_TRUE(up());
    module->stopDevice();
    module->stopDevice();
    EXPECT_FALSE(up());
}

// The first account made after the start: the library's notice of it
// brings the device back under the account's login, as the same device.
TEST_F(KivDMSModuleNetns, TheNameFollowsTheFirstAccountMadeAfterTheStart)
{
    // Replaces SetUp's list before the library connects, so the first start finds no login and the
    // name ends in "()".
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) { VUtil::CreateVariantArray(out, 0); });
    libraryReady();
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const std::string name = std::string("<friendlyName>Kiv: ") + host;
    const auto description = [] { return run("curl -s --max-time 5 " + UpnpWebServer::getBaseUrl() + "/"); };
    // The piece keeps its opening tag, which does no harm as both documents are cut alike. Without
    // the tag the result is empty.
    const auto udn = [](const std::string& text) {
        const size_t at = text.find("<UDN>");
        return at == std::string::npos ? std::string() : text.substr(at, text.find("</UDN>", at) - at);
    };
    const std::string before = description();
    ASSERT_NE(std::string::npos, before.find(name + " ()</friendlyName>")) << before;

    // In place before the notice goes out, so a module that asks again on the notice finds the
    // account.
    media.reply(L"ListAccountInfo", 0, [](VARIANT& out) {
        HeldVariant account;
        StubServices::texts(account.v, {L"user1", L"user1-win", L"digest"});
        VUtil::CreateVariantArray(out, 1);
        VUtil::PutElement_VARIANT(out, 0, account.v);
    });
    HeldVariant logins, result, codes;
    StubServices::texts(logins.v, {L"user1"});
    const auto sent = Clock::now();
    ASSERT_EQ(0, media.Request(L"any", L"AddVekUsers", logins.v, &result.v, VEK_ASYNCHRONOUS, &codes.v));
    // No stream proxy runs here, so the device first waits the 3 s it gives
    // the player profiles' registration; on the real road that is at once.
    std::string after;
    // While the device restarts, a fetch may fail; it then returns an empty text, which just
    // counts as not there yet.
    ASSERT_TRUE(waitUntil([&] {
        after = description();
        return after.find(name + " (user1)</friendlyName>") != std::string::npos;
    }, 9000)) << after;
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(9));
    EXPECT_EQ(udn(before), udn(after));
    EXPECT_TRUE(up());

    // Another account later leaves the named device as it is.
    const auto directory = module->getContentDirectory();
    // Sent without VEK_ASYNCHRONOUS this time, so the comparison below follows a completed call.
    ASSERT_EQ(0, media.Request(L"any", L"AddVekUsers", logins.v, &result.v, VEK_NOFLAGS, &codes.v));
    EXPECT_EQ(directory, module->getContentDirectory());
}

TEST_F(KivDMSModuleNetns, WaitsForAnAddressAndStopEndsTheWait)
{
    LogCapture log;
    // SetUp left the listen address empty, so without this route a start has no address to use.
    std::system("ip route del default 2>/dev/null");
    libraryReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(up());
    const auto before = Clock::now();
    module->closeRequested();
    module->stopDevice();
    // Below one second, so a stop that sat out a sleep of a second or more would fail here.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(900));
    EXPECT_FALSE(up());

    // The address comes while a start waits.
    module->startDevice();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No second startDevice() follows: the start already waiting has to notice the address by
    // itself.
    std::system("ip route replace default via 10.91.0.2 dev kivm0");
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    module->stopDevice();

    const std::string text = log.text();
    for (const char* line : {"No network, waiting to get an IP", "Aborting UPnP Device launch",
                             "IP obtained: 10.91.0.1", "UPnP device started", "UPnP device stopped"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

TEST_F(KivDMSModuleNetns, AFailedStartIsShownAndTheModuleStays)
{
    LogCapture log;
    setListenAddress(L"10.91.0.77"); // on no interface
    libraryReady();
    // The balloon marks the end of the failed start. up() could not, as it is false before, during
    // and after it.
    ASSERT_TRUE(launcher.waitCalls(L"Display Tray Icon Balloon Tip", 1, 15000));
    EXPECT_FALSE(up());
    HeldVariant tip;
    launcher.input(L"Display Tray Icon Balloon Tip", tip.v);
    bool named = false;
    for (LONG i = 0; i < VUtil::GetArrayLength(tip.v); ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(tip.v, i, element.v);
        // bstrVal is valid only for VT_BSTR, so the type is tested first. The text may stand in
        // any element of the input.
        if (element.v.vt == VT_BSTR &&
            std::wstring(element.v.bstrVal).find(L"failed to start:\n   Failed to initialized UPnP library") !=
                std::wstring::npos)
            named = true;
    }
    EXPECT_TRUE(named);

    // A later start on a good address works.
    setListenAddress(L"10.91.0.1");
    // The library is already on the bus and does not announce itself again, so the start is asked
    // for directly.
    module->startDevice();
    ASSERT_TRUE(waitUntil([&] { return up(); }));
    module->stopDevice();
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("UPnP device not started: Failed to initialized UPnP library")) << text;
}
