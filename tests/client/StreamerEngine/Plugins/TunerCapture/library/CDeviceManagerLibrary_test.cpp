// Tuner detections against the real media library on a real bus (the
// project's directory in this process, in a private network namespace): the
// library's satellite "KivMediaV2" on its SQLite file holds a DVB-T tuner's
// channels under the capture source, as a user adds them, and the
// recorder's season pass and schedule of one of them. The capture plug-in
// module is loaded as the streamer engine loads it and runs three tuner
// detections; the tuner becomes one medium and nothing else changes.
#include "SatelliteTestSupport.h"

#include "InProcessDirectory.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/vek/VekSatellite.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

using Factory = kiv::streamer::InputPluginInterface* (*)(const char*);

// One network provider and one DVB-T tuner. The &amp; is read as a plain &, which is how the path
// appears in the tuner medium the test expects. SetUp creates the folder "dvbt" beside this
// catalogue.
const char* const kCatalogue = R"(<devices>
  <device category="networkprovider" name="Kiv Network Provider" path="@device:sim:#np#0#{aa}"/>
  <device category="bdatuner" name="Kiv DVB-T Tuner" path="@device:sim:#vid_k1v&amp;pid_0002#1#{bb}" folder="dvbt"/>
</devices>
)";

// Ties to the catalogue by the tuner's name and by pid_0002, which is part of its device path.
const char* const kDefinitions = R"(<devices>
  <device devid="pid_0002" capturename="Kiv DVB-T Tuner"><capabilities tv="true" bda="true"/>
    <tv><interface cat="tunerdevice"/><filters><f cat="networkprovider" name="Kiv Network Provider"/>
      <f cat="tunerdevice" name="Kiv DVB-T Tuner" checkdevice="true"/></filters></tv></device>
</devices>
)";

/// A sender of requests and nothing else.
class Client : public VekSatellite {
public:
    ~Client() override { Disconnect(); }

protected:
    void DeclareServices() override {}
};

// Brings up the whole chain in the order its parts depend on each other: device files and
// settings, the bus directory, the library's satellite, the requesting client, then the plug-in
// module. TearDown takes the bus side down in reverse.
class CDeviceManagerLibraryNetns : public MediumTest {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip, which is why TearDown checks app and
        // m_started before using them.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest TunerCapture.DetectionKeepsTheLibrarysChannels)";
        MediumTest::SetUp();
        resetPropertyQueueAbort();
        clearPropertyQueue();
        fs::create_directories(kiv::platform::dataFolder() + "/SimulatedDevices/dvbt");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a detection reads it.
        std::ofstream(kiv::platform::dataFolder() + "/SimulatedDevices/devices.xml") << kCatalogue;
        const std::string install = root.path() + "/install";
        fs::create_directories(install);
        std::ofstream(install + "/DeviceDefinitions.xml") << kDefinitions;
        // The second definitions file is present but lists no device, so kDefinitions alone
        // describes the tuner.
        std::ofstream(install + "/KivDeviceDefinitions.xml") << "<devices/>";
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install + "/"));
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 49);

        InProcessDirectory& directory = InProcessDirectory::get(KIV_TUNERCAPTURE_BIN_DIR "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory is initialized, so that TearDown doesn't close one that
        // never started. The satellite and the client below both need the directory running.
        m_started = true;
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        app->setStarted(true);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"Tester"), 0);

        // RTLD_NOW resolves the symbols here, so a missing one fails with dlerror's text instead
        // of at a later call. The module is never unloaded, which keeps the factory pointer valid
        // for the whole test.
        void* module = dlopen(KIV_TUNERCAPTURE_BIN_DIR "/Plugins/TunerCapture/TunerCapture.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        factory = reinterpret_cast<Factory>(dlsym(module, "InputPluginFactory"));
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override
    {
        // The client and the application leave the bus before its directory is closed.
        client.Disconnect();
        if (app)
            app->shutdown();
        if (m_started)
            InProcessDirectory::get(KIV_TUNERCAPTURE_BIN_DIR "/VekDirectory.so").close(0);
        MediumTest::TearDown();
        clearPropertyQueue();
    }

    /// AddMedium from source with the pairs, for every account, stored at
    /// once; the new medium's id.
    std::wstring add(const wchar_t* source, std::initializer_list<std::pair<std::wstring, std::wstring>> pairs)
    {
        HeldVariant in, list, out, codes;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(pairs.size()));
        LONG i = 0;
        for (const auto& pair : pairs)
            VUtil::PutPair(list.v, i++, pair.first.c_str(), pair.second.c_str());
        // Slot 0 is the source, slot 1 the list of pairs and slot 3 a flag; slot 2 is left unset.
        VUtil::CreateArray(in.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(in.v, 0, source);
        VUtil::PutElement_VARIANT(in.v, 1, list.v);
        VUtil::PutElement_bool(in.v, 3, true);
        // Two results are checked: whether the request itself went through, and the code the
        // service gave back. These are EXPECTs because ASSERT can't be used in a function that
        // returns a value; the test checks the returned ids for being empty instead.
        EXPECT_EQ(client.Request(L"KivMediaV2", L"AddMedium", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
        EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
        return VUtil::GetElementWString(out.v, 0);
    }
    // Each run gets a new plug-in object from the same loaded module, and opening the medium
    // "TVTunerDetection" does the detection. A failed ASSERT leaves only this function, so the
    // caller still compares the library afterwards.
    void detect()
    {
        std::unique_ptr<kiv::streamer::InputPluginInterface> plugin(factory("TunerCapture"));
        ASSERT_TRUE(plugin);
        kiv::streamer::MediumDescriptionInternal medium("TVTunerDetection");
        kiv::streamer::ErrorInternal error;
        ASSERT_TRUE(plugin->open(&medium, &error)) << (error.getMessage() ? error.getMessage() : "");
    }
    /// path -> media type of every medium the library holds.
    std::map<std::string, std::string> library()
    {
        // The query gives one row per property. Descending name order puts path before mediaType,
        // so the rows 7|path|RP1 and 7|mediaType|schedulePass.tv become the entry 7 -> "RP1
        // schedulePass.tv".
        std::map<std::string, std::string> out;
        for (const std::string& row :
             rowsOf("SELECT m.MediumIDStr, pn.Text, pv.Text FROM Mediums AS m JOIN MediumPropMap AS mpm ON "
                    "mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON "
                    "pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text "
                    "IN ('path', 'mediaType') ORDER BY m.MediumID, pn.Text DESC")) {
            // Only the first two bars separate fields, so a value may itself contain a bar.
            const auto first = row.find('|'), second = row.find('|', first + 1);
            const std::string id = row.substr(0, first), name = row.substr(first + 1, second - first - 1);
            std::string& entry = out[id];
            entry += (name == "path" ? "" : " ") + row.substr(second + 1);
        }
        return out;
    }

    Client client;
    Factory factory{nullptr};
    bool m_started{false};
};

TEST_F(CDeviceManagerLibraryNetns, DetectionsKeepChannelsAndWhatPointsAtThem)
{
    const std::wstring one = add(L"TunerCapture", {{L"path", L"device://tv.channel.dvbt/#/506000/8/-1/-1/-1"},
                                                   {L"mediaType", L"tv.channel.dvbt"},
                                                   {L"title", L"Kiv One"}});
    const std::wstring two = add(L"TunerCapture", {{L"path", L"device://tv.channel.dvbt/#/522000/8/-1/-1/-1"},
                                                   {L"mediaType", L"tv.channel.dvbt"},
                                                   {L"title", L"Kiv Two"}});
    // An analog channel and a text of no known kind under the same source.
    add(L"TunerCapture", {{L"path", L"device://tv.channel.analog/#/5"}, {L"mediaType", L"tv.channel.analog"}});
    add(L"TunerCapture", {{L"path", L"device://tv.radio/#/Kiv Radio/#/104.2"}, {L"mediaType", L"tv.radio"}});
    // The recorder's entries name their channel by its id.
    const std::wstring pass = add(L"PVR", {{L"path", L"RP1"}, {L"mediaType", L"schedulePass.tv"},
                                           {L"channelId", two}, {L"title", L"News"}});
    const std::wstring schedule = add(L"PVR", {{L"path", L"RT1"}, {L"mediaType", L"schedule.video.file.recorded.tv"},
                                               {L"channelId", two}, {L"title", L"News 20:00"}});
    // add() reports a failure but goes on, so the ids are checked here before anything is compared
    // with them.
    ASSERT_FALSE(one.empty() || two.empty() || pass.empty() || schedule.empty());
    const auto before = library();
    // Two DVB-T channels, one analog channel, one radio and the two recorder entries. This also
    // shows that no tuner medium exists before the first detection.
    ASSERT_EQ(before.size(), 6u);

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        detect();
        auto now = library();
        std::string tuner;
        for (auto it = now.begin(); it != now.end();) {
            if (it->second.rfind("tuner://", 0) == 0) {
                // Texts are appended, so two tuner media would give a doubled string and none an
                // empty one; both fail the comparison below.
                tuner += it->second;
                // erase returns the next element, so the iterator is advanced only in the other
                // branch.
                it = now.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(tuner, "tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner/#/@device:sim:#vid_k1v&pid_0002#1#{bb} device.tv.dvbt")
            << "one medium for the one tuner";
        // The map's keys are the medium ids, so a channel that was removed and added again under a
        // new id fails here even if its path and type are the same.
        EXPECT_EQ(now, before) << "every channel, pass and schedule is still there";
    }
    // The pass and the schedule hold the channel's id as plain text, so they would lose their
    // channel if a detection gave it another id.
    for (const std::wstring& id : {pass, schedule}) {
        CMedium entry(holder.get(), id);
        const std::wstring channel = entry.getProperty(L"channelId");
        EXPECT_EQ(channel, two);
        EXPECT_GT(CMedium(holder.get(), channel).getDBId(), 0) << "the channel it names is still a medium";
    }
}

} // namespace
