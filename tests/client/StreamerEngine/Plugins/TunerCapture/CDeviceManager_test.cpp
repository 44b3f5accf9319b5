// The capture device manager over a simulated catalogue: device kinds and
// URLs, the tuner test, the counts and the country; and, on the real bus in
// a private network namespace, the library kept in step by a test
// "KivMediaV2" (also while its query fails).
#include "kiv/tunercapture/CDeviceManagerImpl.h"
#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/PredefinedTunerPlugin.h"
#include "kiv/tunercapture/SystemCountry.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginDriver.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/vek/VUtil.h"

#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The two Kiv Capture cards share a name and differ in the path alone, so a device must be told
// apart by its path. The ampersand is escaped for XML; the path constants below hold it as it
// reads after parsing. Of the nine entries five count as devices.
const char* const kCatalogue = R"(<devices>
  <device category="videoinput" name="Kiv Webcam" path="@device:sim:#usb_cam#1#{ff}"/>
  <device category="videoinput" name="Old VFW Camera" path="@device:sim:#vfw#1#{ff}"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#1#{ee}"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#2#{ee}"/>
  <device category="tvtuner" name="Acme TV Tuner" path="@device:sim:#acme#1#{cc}"/>
  <device category="capture" name="Acme Capture" path="@device:sim:#acme#1#{ee}"/>
  <device category="bdareceiver" name="Kiv BDA MPE Filter" path="@device:sim:#mpe#1#{aa}"/>
  <device category="bdatuner" name="Kiv DVB-T Tuner" path="@device:sim:#vid_k1v&amp;pid_0002#1#{bb}"/>
  <device category="networkprovider" name="Kiv Network Provider" path="@device:sim:#np#0#{aa}"/>
</devices>
)";

// The devid is a part of the device path: pid_0001 marks both capture cards as analog tuners and
// pid_0002 marks the DVB-T tuner as digital. The Acme card has no entry here on purpose, so its
// kind has to come from the matching tvtuner entry.
const char* const kDefinitions = R"(<devices>
  <device devid="pid_0001" capturename="Kiv Capture"><capabilities tv="true"/><tv><interface cat="capture"/></tv></device>
  <device devid="pid_0002" capturename="Kiv DVB-T Tuner"><capabilities tv="true" bda="true"/>
    <tv><interface cat="tunerdevice"/><filters><f cat="networkprovider" name="Kiv Network Provider"/>
      <f cat="tunerdevice" name="Kiv DVB-T Tuner" checkdevice="true"/></filters></tv></device>
</devices>
)";

// These paths serve as keys of the manager's device map and as the last part of the library URLs,
// so they must equal the parsed catalogue paths to the character.
const std::wstring kWebcam = L"@device:sim:#usb_cam#1#{ff}";
const std::wstring kCard1 = L"@device:sim:#vid_k1v&pid_0001#1#{ee}";
const std::wstring kCard2 = L"@device:sim:#vid_k1v&pid_0001#2#{ee}";
const std::wstring kAcme = L"@device:sim:#acme#1#{ee}";
const std::wstring kDvbt = L"@device:sim:#vid_k1v&pid_0002#1#{bb}";

// The start value is a count that no test expects, so a read that sets nothing shows up as a
// mismatch and does not pass for 0.
DWORD registryValue(const wchar_t* key, const wchar_t* name)
{
    DWORD value = 12345;
    readRegistryDWORD(key, name, value);
    return value;
}

// Gives each test a catalogue, the device definitions and the registry entry that leads to them.
// The manager reads these when it enumerates, so a test may still change them before it creates a
// manager or runs a detection.
class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist first, because an ofstream creates no missing folders and
        // reports the failure only through its state.
        fs::create_directories(kiv::platform::dataFolder() + "/SimulatedDevices");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a manager reads it.
        std::ofstream(kiv::capture::DeviceCatalogue::cataloguePath()) << kCatalogue;
        const std::string install = root.path() + "/install";
        fs::create_directories(install);
        std::ofstream(install + "/DeviceDefinitions.xml") << kDefinitions;
        std::ofstream(install + "/KivDeviceDefinitions.xml") << "<devices/>";
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install));
    }
    static void setCountry(DWORD code)
    {
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", code);
    }
    TempRoot root;
};

// Needs no catalogue, as kind, name and path are taken from the URL text alone.
TEST(CaptureDevice, LibraryUrlsGiveKindsAndTexts)
{
    // A URL has the form type/#/name/#/path. The radio row shows an unknown type: kind 0 and no
    // MIME or library type, yet name and path are still read. The last row has no separators: the
    // kind is known, name and path stay empty.
    const struct {
        const wchar_t* url;
        int kind;
        const wchar_t* name;
        const wchar_t* path;
        const wchar_t* mime;
        const wchar_t* libraryType;
    } cases[] = {
        {L"device://tv.webcam/#/Cam/#/p1", 1, L"Cam", L"p1", L"video/x-inputdevice", L""},
        {L"tuner://tv.channel.analog/#/Card/#/p2", 2, L"Card", L"p2", L"video/x-tv", L"device.tv.analog"},
        {L"tuner://tv.channel.atsc/#/A/#/p3", 3, L"A", L"p3", L"video/x-tv-atsc", L"device.tv.atsc"},
        {L"tuner://tv.channel.dvbt/#/D/#/p4", 4, L"D", L"p4", L"video/x-tv-dvbt", L"device.tv.dvbt"},
        {L"tuner://tv.radio/#/R/#/p5", 0, L"R", L"p5", L"", L""},
        {L"tuner://tv.channel.dvbt", 4, L"", L"", L"video/x-tv-dvbt", L"device.tv.dvbt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.url));
        CDevice device(L"id", c.url);
        EXPECT_EQ(device.kind, c.kind);
        EXPECT_EQ(device.name, c.name);
        EXPECT_EQ(device.path, c.path);
        EXPECT_EQ(device.getMimeType(), c.mime);
        EXPECT_EQ(device.getLibraryMediaType(), c.libraryType);
        // A device built from a library URL has not been seen on the machine yet, so both flags
        // must start as false.
        EXPECT_FALSE(device.detected || device.visible);
    }
    // The other direction: built from kind, name and path, a device must give back the same URL
    // form that the table above parses.
    CDevice tuner(2, L"Card", L"p");
    EXPECT_EQ(tuner.getTunerUrl(), L"tuner://tv.channel.analog/#/Card/#/p");
    EXPECT_EQ(CDevice(1, L"Cam", L"q").getWebcamUrl(), L"device://tv.webcam/#/Cam/#/q");
}

TEST_F(Devices, EnumerationClassifiesCountsAndFollowsTheCountry)
{
    // The same hardware is enumerated for both countries. The country decides what the digital
    // tuner is: kind 3 (ATSC) for code 1 and kind 4 (DVB-T) for code 49.
    for (DWORD country : {1u, 49u}) {
        SCOPED_TRACE(country);
        setCountry(country);
        // A new manager in each round, so no device kind from the previous country is carried
        // over.
        std::unique_ptr<CDeviceManager> manager(CDeviceManager::create(nullptr));
        ASSERT_EQ(manager->findAllDevices(0), 0);
        const auto devices = manager->devices();
        ASSERT_EQ(devices.size(), 5u) << "VFW and the MPE filter are no devices";
        EXPECT_EQ(devices.at(kWebcam).kind, 1);
        EXPECT_EQ(devices.at(kCard1).kind, 2) << "by its definition";
        EXPECT_EQ(devices.at(kCard2).kind, 2);
        EXPECT_EQ(devices.at(kAcme).kind, 2) << "by the tuner's name prefix";
        EXPECT_EQ(devices.at(kDvbt).kind, country == 1 ? 3 : 4);
        // Three analog tuners are the two Kiv Capture cards and the Acme card; the one digital
        // tuner is the DVB-T device. The webcam counts in neither.
        EXPECT_EQ(registryValue(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners"), 3u);
        EXPECT_EQ(registryValue(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTuners"), 1u);
        std::wstring digitalType;
        readRegistryString(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTunerMimeType", digitalType);
        EXPECT_EQ(digitalType, country == 1 ? L"video/x-tv-atsc" : L"video/x-tv-dvbt");
        EXPECT_EQ(static_cast<CDeviceManagerImpl*>(manager.get())->getDevicePath(L"Kiv Webcam"), kWebcam);
        // The name lookup is case-sensitive and gives an empty path when nothing matches.
        EXPECT_EQ(static_cast<CDeviceManagerImpl*>(manager.get())->getDevicePath(L"kiv webcam"), L"");
        // Marker texts show that findDevice() leaves its outputs alone without a match. With
        // country 49 the digital tuner is no ATSC device, so the path keeps its marker.
        std::wstring name = L"untouched", path = L"untouched";
        manager->findDevice(L"tv.channel.atsc", name, path);
        EXPECT_EQ(path, country == 1 ? kDvbt : L"untouched");
    }
}

TEST_F(Devices, WebcamsStayHiddenWhileDisabled)
{
    // Set before the manager exists. Disabling webcams hides them but does not stop their
    // detection.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"EnableWebcams", 0);
    std::unique_ptr<CDeviceManager> manager(CDeviceManager::create(nullptr));
    // Enumerates, marks what is undetected and enumerates again, so the hidden state of the webcam
    // has to survive a second pass.
    manager->resetDetection();
    manager->findAllDevices(0);
    manager->markUndetected(false);
    manager->findAllDevices(0);
    const auto devices = manager->devices();
    // Detected and visible are separate facts: the webcam is still found on the machine, while the
    // tuners stay visible as well.
    EXPECT_FALSE(devices.at(kWebcam).visible);
    EXPECT_TRUE(devices.at(kWebcam).detected);
    EXPECT_TRUE(devices.at(kCard1).visible);
    EXPECT_TRUE(devices.at(kDvbt).visible);
}

// This fixture starts no directory and no library, so each call that needs the media library must
// fail with E_FAIL.
TEST_F(Devices, WithoutABusOnlyTheEnumerationRuns)
{
    std::unique_ptr<CDeviceManager> manager(CDeviceManager::create(nullptr));
    EXPECT_EQ(manager->getDevicesFromDB(L""), E_FAIL);
    EXPECT_EQ(manager->syncDevicesWithDB(L"", false), E_FAIL);
    EXPECT_EQ(manager->Update(L"", false), E_FAIL);
    // The test never calls findAllDevices() itself, so the five devices come from the enumeration
    // inside the calls that failed.
    EXPECT_EQ(manager->devices().size(), 5u);
    manager->stop();
    // 77 is a marker. An update that still ran would write the real count of 3 over it. After
    // stop() the return value is 1, which differs from the E_FAIL of a missing library.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners", 77);
    EXPECT_EQ(manager->Update(L"", false), 1);
    EXPECT_EQ(registryValue(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners"), 77u) << "a stopped update does nothing";
}

/// Builds the two locales in a folder of the test's own (LOCPATH), or skips.
TEST(SystemCountry, TelephonePrefixOfTheUsersLocale)
{
    // A fresh root holds no CountryCode, which the last check of this test relies on.
    TempRoot root;
    const std::string folder = root.path() + "/locales";
    fs::create_directories(folder);
    for (const char* name : {"en_US", "de_DE"}) {
        const std::string command = std::string("localedef -i ") + name + " -f UTF-8 " + folder + "/" + name +
                                    ".UTF-8 >/dev/null 2>&1";
        // localedef can return non-zero although it wrote the locale, so the test gives up only
        // when the output folder is missing too.
        if (std::system(command.c_str()) != 0 && !fs::exists(folder + "/" + name + ".UTF-8"))
            KIV_SKIP_OR_FAIL("localedef cannot build the locales (package locales)");
    }
    // LOCPATH makes the C library look for locales in this folder, so nothing has to be installed
    // on the system.
    setenv("LOCPATH", folder.c_str(), 1);
    // The C and POSIX locales belong to no country, so the lookup reports false and the code is
    // not compared.
    const struct {
        const char* locale;
        bool found;
        int code;
    } cases[] = {{"en_US.UTF-8", true, 1}, {"de_DE.UTF-8", true, 49}, {"C", false, 0}, {"POSIX", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // LC_ALL takes precedence over the other locale variables, so the settings of the machine
        // do not matter here.
        setenv("LC_ALL", c.locale, 1);
        int code = 0;
        EXPECT_EQ(systemCountryCode(code), c.found);
        if (c.found) {
            EXPECT_EQ(code, c.code);
        }
    }
    // No CountryCode: the locale's country chooses.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(configuredCountryCode(), 49);
    // The environment belongs to the whole process, so the variables are taken back for the tests
    // that follow.
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
}

// ---- on the bus -----------------------------------------------------------

/// A test media library: the media of the source in memory, with a query
/// that can be made to fail.
class TestLibrary : public VekSatellite {
public:
    // The service handlers use the media map and the lock, so the connection has to end here,
    // while these members still exist.
    ~TestLibrary() override { Disconnect(); }
    struct Medium {
        std::wstring path, mediaType, mimeType, title, login;
    };
    // The key is the id that add() hands out, and remove() finds a medium by that same id.
    std::map<std::wstring, Medium> media;
    // Any value other than 0 is returned by query() as its result, without touching the output.
    int queryCode{0};
    int queries{0};
    // The handlers and typesByPath() hold it while they touch the media, as bus calls and test
    // code can meet there.
    std::mutex lock;

protected:
    // Adapts one member function of the library to the bus interface. The service name is ignored
    // in Invoke(), because each instance is bound to a single handler when it is registered.
    class Service : public VekSatelliteDelegateGeneric {
    public:
        Service(TestLibrary* owner, int (TestLibrary::*handler)(const VARIANT&, VARIANT*))
            : m_owner(owner), m_handler(handler) {}
        int Invoke(const wchar_t*, const VARIANT& in, VARIANT* out) override { return (m_owner->*m_handler)(in, out); }

    private:
        TestLibrary* m_owner;
        int (TestLibrary::*m_handler)(const VARIANT&, VARIANT*);
    };
    // These names are the contract with the device manager, which reaches the library by service
    // name.
    void DeclareServices() override
    {
        AddService(L"GetMediaFromSource", L"", new Service(this, &TestLibrary::query));
        AddService(L"AddMedium", L"", new Service(this, &TestLibrary::add));
        AddService(L"RemoveImportedMedium", L"", new Service(this, &TestLibrary::remove));
    }
    // Answers with an array of rows, each holding path, title and id in this order. The id comes
    // last because the caller needs it to remove a medium later.
    int query(const VARIANT&, VARIANT* out)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++queries;
        // The query is counted before this exit, so failed queries count as well.
        if (queryCode != 0)
            return queryCode;
        HeldVariant list;
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(media.size()));
        LONG i = 0;
        for (const auto& entry : media) {
            HeldVariant medium;
            VUtil::CreateVariantArray(medium.v, 3);
            VUtil::PutElement_wstring(medium.v, 0, entry.second.path);
            VUtil::PutElement_wstring(medium.v, 1, entry.second.title);
            VUtil::PutElement_wstring(medium.v, 2, entry.first);
            VUtil::PutElement_VARIANT(list.v, i++, medium.v);
        }
        // As the library answers: the rows themselves, nothing without rows.
        VariantClear(out);
        // An empty library leaves the output as VT_EMPTY and not as an array of length 0, so the
        // caller must cope with both forms. VariantCopy duplicates the array, so the answer does
        // not depend on the local list.
        if (!media.empty())
            VariantCopy(out, &list.v);
        return 0;
    }
    // Element 1 of the input is an array of name and value pairs, element 2 an array of logins.
    // The answer is the new id as a string.
    int add(const VARIANT& in, VARIANT* out)
    {
        std::lock_guard<std::mutex> hold(lock);
        HeldVariant pairs, pair, logins;
        VUtil::GetElement_VARIANT(in, 1, pairs.v);
        Medium medium;
        for (LONG i = 0; i < VUtil::GetArrayLength(pairs.v); ++i) {
            // The variant is reused for each pair. Clearing it first makes an unfilled slot read
            // as VT_EMPTY and not as the pair before it.
            VariantClear(&pair.v);
            VUtil::GetElement_VARIANT(pairs.v, i, pair.v);
            if (pair.v.vt == VT_EMPTY)
                continue;
            const std::wstring name = VUtil::GetElementWString(pair.v, 0);
            // Path, mediaType and mimeType are matched by name; a pair with any other name lands
            // in the title.
            const std::wstring value = VUtil::GetElementWString(pair.v, 1);
            (name == L"path" ? medium.path : name == L"mediaType" ? medium.mediaType
                                         : name == L"mimeType"    ? medium.mimeType
                                                                  : medium.title) = value;
        }
        VUtil::GetElement_VARIANT(in, 2, logins.v);
        // Tuners are added without a login, which leaves this field empty; the webcam expectation
        // further down carries one.
        if (logins.v.vt != VT_EMPTY)
            medium.login = VUtil::GetElementWString(logins.v, 0);
        // The counter only goes up, so an id is not given out again after its medium was removed.
        const std::wstring id = L"m" + std::to_wstring(++m_next);
        media[id] = medium;
        VariantClear(out);
        out->vt = VT_BSTR;
        // The string is allocated for the output variant, and whoever clears that variant releases
        // it.
        out->bstrVal = SysAllocString(id.c_str());
        return 0;
    }
    // The id sits two levels down: element 1 of the input is the medium, its element 0 is a pair,
    // and the value of that pair is the id. An unknown id gives 5.
    int remove(const VARIANT& in, VARIANT*)
    {
        std::lock_guard<std::mutex> hold(lock);
        HeldVariant medium, pair;
        VUtil::GetElement_VARIANT(in, 1, medium.v);
        VUtil::GetElement_VARIANT(medium.v, 0, pair.v);
        return media.erase(VUtil::GetElementWString(pair.v, 1)) ? 0 : 5;
    }

private:
    int m_next{0};
};

// Extends the fixture with a real bus: first the directory, then the test library under the name
// the manager looks for. Country 49 makes the digital tuner a DVB-T device.
class DevicesNetns : public Devices {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp() before anything has started. GoogleTest still runs TearDown(),
        // which is why that one checks m_directory.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest TunerCapture.BusEndpointNetns)";
        Devices::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_TUNERCAPTURE_BIN_DIR) + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only after a successful start, so TearDown() never closes a directory that did not
        // come up.
        m_directory = true;
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        setCountry(49);
    }
    void TearDown() override
    {
        // The library leaves the bus while the directory is still there to serve it.
        library.Disconnect();
        if (m_directory)
            InProcessDirectory::get(std::string(KIV_TUNERCAPTURE_BIN_DIR) + "/VekDirectory.so").close(0);
    }
    // Reduces the library to path against "mediaType|mimeType|login". The ids are left out, as
    // they depend on how many media were added before.
    std::map<std::wstring, std::wstring> typesByPath()
    {
        std::lock_guard<std::mutex> hold(library.lock);
        std::map<std::wstring, std::wstring> out;
        for (const auto& entry : library.media)
            out[entry.second.path] = entry.second.mediaType + L"|" + entry.second.mimeType + L"|" + entry.second.login;
        return out;
    }
    // Each call uses a new plug-in, so what carries over from one detection to the next is held in
    // the registry, the catalogue and the library.
    static void detect(const char* url, const char* login = nullptr)
    {
        PredefinedTunerPlugin plugin;
        kiv::streamer::MediumDescriptionInternal medium(url);
        if (login)
            medium.setMetadata("login", login);
        // The detection runs inside open(): the tests read the library right after this call
        // without waiting.
        ASSERT_TRUE(plugin.open(&medium, nullptr));
    }
    TestLibrary library;
    bool m_directory{false};
};

TEST_F(DevicesNetns, DetectionKeepsOneMediumPerDeviceAlsoWhenTheQueryFails)
{
    detect("TVTunerDetection");
    // Two bars at the end stand for an empty MIME type and an empty login, which is how tuners are
    // stored. Both cards of the same name appear, since their URLs differ in the path.
    const std::map<std::wstring, std::wstring> tuners = {
        {L"tuner://tv.channel.analog/#/Kiv Capture/#/" + kCard1, L"device.tv.analog||"},
        {L"tuner://tv.channel.analog/#/Kiv Capture/#/" + kCard2, L"device.tv.analog||"},
        {L"tuner://tv.channel.analog/#/Acme Capture/#/" + kAcme, L"device.tv.analog||"},
        {L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner/#/" + kDvbt, L"device.tv.dvbt||"},
    };
    EXPECT_EQ(typesByPath(), tuners) << "tuner mode adds no webcam";
    // With a failing query the plug-in cannot know which media exist. It must then neither add the
    // tuners a second time nor remove them.
    library.queryCode = 9;
    // Overwritten with 0, so the 1 expected after the detection proves that the count was written
    // again.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTuners", 0);
    detect("TVTunerDetection");
    EXPECT_EQ(typesByPath(), tuners) << "a failing query adds nothing";
    EXPECT_EQ(registryValue(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTuners"), 1u) << "the counts are still written";
    library.queryCode = 0;
    detect("TVTunerDetection");
    EXPECT_EQ(typesByPath(), tuners);
    std::wstring name, path;
    CDevicesHandler::getSelectedDevice(0, name, path);
    EXPECT_EQ(path, kDvbt) << "country 49: the DVB-T tuner is the digital one";

    // Webcam mode adds the webcam with the login from the metadata and leaves the four tuners as
    // they are.
    detect("WebcamDetection", "anna");
    auto withWebcam = tuners;
    withWebcam[L"device://tv.webcam/#/Kiv Webcam/#/" + kWebcam] = L"tv.webcam|video/x-inputdevice|anna";
    EXPECT_EQ(typesByPath(), withWebcam);

    // The second card goes and webcams are disabled: each leaves in its mode.
    std::string catalogue = kCatalogue;
    // The line break is part of the literal, so the whole line is cut out of the catalogue.
    const std::string card2 =
        R"(  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#2#{ee}"/>
)";
    // The text must match the catalogue to the character: erase() throws when find() gives npos.
    catalogue.erase(catalogue.find(card2), card2.size());
    std::ofstream(kiv::capture::DeviceCatalogue::cataloguePath()) << catalogue;
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"EnableWebcams", 0);
    // The webcam is already disabled here but must stay in the library, because a tuner detection
    // touches tuners alone. The next detection, in webcam mode, is the one that removes it.
    detect("TVTunerDetection");
    withWebcam.erase(L"tuner://tv.channel.analog/#/Kiv Capture/#/" + kCard2);
    EXPECT_EQ(typesByPath(), withWebcam) << "tuner mode removes the tuner only";
    detect("WebcamDetection", "anna");
    withWebcam.erase(L"device://tv.webcam/#/Kiv Webcam/#/" + kWebcam);
    EXPECT_EQ(typesByPath(), withWebcam) << "a disabled webcam leaves the library";
}

} // namespace

namespace {

/// The streamer library's own driver finds the module in the plug-in folder,
/// runs its detection and opens the detected DVB-T tuner's library URL.
TEST_F(DevicesNetns, TheEnginesDriverDetectsAndOpensThroughTheModule)
{
    // The folder holds for the whole process, so it is reset at the end of the test.
    kiv::streamer::setPluginsFolder((std::string(KIV_TUNERCAPTURE_BIN_DIR) + "/Plugins").c_str());
    kiv::streamer::MediumDescriptionInternal detection("TVTunerDetection");
    kiv::streamer::InputPluginDriver driver;
    driver.performDeviceDetection(&detection);
    EXPECT_EQ(typesByPath().count(L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner/#/" + kDvbt), 1u);
    // A detection leaves no plug-in open in the driver, so playing the tuner below uses a driver
    // of its own.
    EXPECT_FALSE(driver.getPlugin());

    // The same URL that the detection stored in the library, converted to UTF-8, which the medium
    // description takes.
    kiv::streamer::MediumDescriptionInternal tuner(
        kiv::platform::wideToUtf8(L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner/#/" + kDvbt).c_str());
    kiv::streamer::ErrorInternal error;
    kiv::streamer::InputPluginDriver player;
    EXPECT_TRUE(player.open(&tuner, false, &error, nullptr)) << (error.getMessage() ? error.getMessage() : "");
    EXPECT_EQ(player.getPluginName(), L"TunerCapture");
    // The plug-in may be missing here, because a failed EXPECT on open() does not end the test.
    if (auto plugin = player.getPlugin())
        plugin->close();
    kiv::streamer::setPluginsFolder("");
}

} // namespace
