// Capture graphs built from device definitions on the simulated devices: a
// DVB-T tuner behind the demultiplexer, an analog card grabbed raw through
// its named pins, a webcam without a definition, and the failures (no
// definition, a capture filter that is not there, a connection to a role
// without a filter), each torn down by closeDevice.
#include "kiv/tunercapture/PredefinedTuner.h"

#include "kiv/tunercapture/AnalogTuneRequest.h"
#include "kiv/tunercapture/BDATuneRequest.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "GrabberTestSupport.h"
#include "LogCapture.h"
#include "ScanFixtures.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kiv::capture;
namespace fs = std::filesystem;

namespace {

// The analog card is listed twice with equal names; only the #1# or #2# in the paths tells the two
// apart, and tuner, crossbar and capture of one card share that number. The folder attributes name
// the folders SetUp fills with media. In the paths &amp; is the XML form of a plain &.
const char* const kDevices = R"(<devices>
  <device category="networkprovider" name="Kiv Network Provider" path="@device:sim:#provider#0#{aa}"/>
  <device category="bdatuner" name="Kiv DVB-T Tuner" path="@device:sim:#vid_k1v&amp;pid_0002#1#{bb}" folder="dvbt"/>
  <device category="tvtuner" name="Kiv Analog Tuner" path="@device:sim:#vid_k1v&amp;pid_0001#1#{cc}" folder="analog"/>
  <device category="crossbar" name="Kiv Crossbar" path="@device:sim:#vid_k1v&amp;pid_0001#1#{dd}"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#1#{ee}"/>
  <device category="tvtuner" name="Kiv Analog Tuner" path="@device:sim:#vid_k1v&amp;pid_0001#2#{cc}" folder="analog"/>
  <device category="crossbar" name="Kiv Crossbar" path="@device:sim:#vid_k1v&amp;pid_0001#2#{dd}"/>
  <device category="capture" name="Kiv Capture" path="@device:sim:#vid_k1v&amp;pid_0001#2#{ee}"/>
  <device category="videoinput" name="Kiv Webcam" path="@device:sim:#usb_cam#1#{ff}" folder="webcam"/>
  <device category="audioinput" name="Kiv Sound" path="@device:sim:#sound#1#{ab}" folder="webcam" file="webcam.mpg"/>
</devices>
)";

// pid_0002 and pid_0001 describe working devices, the first through interface and the second
// through rawinterface with named pins. The last two are wrong on purpose: pid_0404 asks for a
// filter the catalogue lacks, and pid_0505 connects roles for which it lists no filter. The webcam
// has no entry, which its test depends on.
const char* const kDefinitions = R"(<devices>
  <device devid="pid_0002" capturename="Kiv DVB-T Tuner">
    <capabilities tv="true" bda="true"/>
    <tv><interface cat="tunerdevice"/>
      <filters><f cat="networkprovider" name="Kiv Network Provider"/>
               <f cat="tunerdevice" name="Kiv DVB-T Tuner" checkdevice="true"/></filters>
    </tv>
  </device>
  <device devid="pid_0001" capturename="Kiv Capture">
    <capabilities tv="true"/>
    <tv><rawinterface cat="capture" video="Video Capture" audio="Audio Capture"/>
      <rawfilters><f cat="capture" name="Kiv Capture" checkdevice="true"/>
                  <f cat="crossbar" name="Kiv Crossbar" checkdevice="true"/>
                  <f cat="tvtuner" name="Kiv Analog Tuner" checkdevice="true"/></rawfilters>
      <rawconnections>
        <c sourcefilter="tvtuner" sourcepin="Analog Video" sinkfilter="crossbar" sinkpin="Video Tuner In"/>
        <c sourcefilter="tvtuner" sourcepin="Analog Audio" sinkfilter="crossbar" sinkpin="Audio Tuner In"/>
        <c sourcefilter="crossbar" sourcepin="Video Decoder Out" sinkfilter="capture" sinkpin="Analog Video In"/>
        <c sourcefilter="crossbar" sourcepin="Audio Decoder Out" sinkfilter="capture" sinkpin="Analog Audio In"/>
      </rawconnections>
    </tv>
  </device>
  <device devid="pid_0404" capturename="Missing Capture">
    <capabilities tv="true"/>
    <tv><interface cat="capture"/><filters><f cat="capture" name="Not There" checkdevice="true"/>
      <f cat="crossbar" name="Kiv Crossbar"/></filters></tv>
  </device>
  <device devid="pid_0505" capturename="Kiv Capture">
    <capabilities tv="true"/>
    <tv><interface cat="capture"/><filters><f cat="capture" name="Kiv Capture"/></filters>
      <connections><c sourcefilter="nobody" sourcepin="0" sinkfilter="none" sinkpin="0"/></connections></tv>
  </device>
</devices>
)";

// Lays out a complete simulated installation before each test: the device catalogue, the
// definitions with the registry value that leads to them, and the media files. The graphs are
// built by the tests themselves.
class TunerGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string devices = kiv::platform::dataFolder() + "/SimulatedDevices";
        // Neither copy_file nor an output stream creates missing folders, so these have to exist
        // before the files below are written.
        fs::create_directories(devices + "/analog");
        fs::create_directories(devices + "/webcam");
        // The stream is a temporary that closes at the end of the statement, so the catalogue is
        // completely on disk before a test builds a graph.
        std::ofstream(DeviceCatalogue::cataloguePath()) << kDevices;
        const std::string install = root.path() + "/install";
        fs::create_directories(install);
        std::ofstream(install + "/DeviceDefinitions.xml") << kDefinitions;
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install));
        // The target is the dvbt folder that the catalogue names for the digital tuner.
        mux = std::make_unique<scantest::Multiplexes>(devices + "/dvbt");
        if (!mux->made)
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
        const std::string analog = capturetest::channelFile(capturetest::Container::ProgramStream, 1);
        if (analog.empty())
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the analog channel");
        // The file name carries the channel: this is what the analog test receives when it tunes
        // to "5".
        fs::copy_file(analog, devices + "/analog/ch5.mpg");
        fs::copy_file(analog, devices + "/webcam/webcam.mpg");
    }
    TempRoot root;
    std::unique_ptr<scantest::Multiplexes> mux;
    // The tuners hold a pointer to this callback. They are locals of the test bodies, so they are
    // gone before this member is destroyed.
    RecordingCallback samples;
};

TEST_F(TunerGraph, DigitalTunerEndsInTheDemultiplexersGrabbers)
{
    PredefinedTuner tuner(nullptr, &samples);
    tuner.setMediumType(L"tv.channel.dvbt");
    // The path is given in capitals here while the catalogue and the definition's devid use small
    // letters, so both lookups have to ignore case.
    ASSERT_EQ(tuner.buildTunerStreamGraph(L"Kiv DVB-T Tuner", L"@device:sim:#VID_K1V&PID_0002#1#{bb}",
                                          L"506000/8/-1/-1/-1"),
              0);
    EXPECT_FALSE(tuner.namedPinOutput());
    ASSERT_NE(dynamic_cast<BDATuneRequest*>(tuner.tuneRequest()), nullptr);
    ASSERT_NE(dynamic_cast<SimulatedBdaTuner*>(tuner.tunerFilter().get()), nullptr);
    // The definition's interface names the role tunerdevice, so the tuner itself is the filter
    // whose output is used.
    EXPECT_EQ(tuner.outputFilter(), tuner.tunerFilter());
    EXPECT_NE(tuner.networkProviderFilter(), nullptr);
    std::vector<std::wstring> names;
    for (const auto& filter : tuner.filterGraph()->filters())
        names.push_back(filter->name());
    // The first two names are the roles from the definition, not the names of the devices. The
    // other three appear in no definition, so the builder has to add them itself for the
    // demultiplexer path.
    for (const wchar_t* name : {L"networkprovider", L"tunerdevice", L"Mpeg2Demux", L"MPEG-2 Sections and Tables",
                                L"BDA MPEG2 Transport Information Filter"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << testing::PrintToString(std::wstring(name));
    int strength = 0;
    EXPECT_TRUE(tuner.tuneRequest()->isSignalPresent(strength)) << "the first tune locked";
    ASSERT_NE(tuner.grabberSink(), nullptr);
    ASSERT_EQ(tuner.filterGraph()->run(), S_OK);
    EXPECT_TRUE(samples.waitFor(5, 5000)) << "samples flow from the demultiplexer";
    EXPECT_EQ(tuner.closeDevice(), 0);
    // The tuner object is still alive here, so these checks show that closeDevice itself lets go
    // of the graph, the request and the filter, without waiting for the destructor.
    EXPECT_EQ(tuner.filterGraph(), nullptr);
    EXPECT_EQ(tuner.tuneRequest(), nullptr);
    EXPECT_EQ(tuner.tunerFilter(), nullptr);
}

TEST_F(TunerGraph, AnalogCardIsGrabbedRawThroughItsNamedPinsOnTheSecondCard)
{
    PredefinedTuner tuner(nullptr, &samples);
    tuner.setMediumType(L"tv.channel.analog");
    // Both cards match by name, so the #2# in the path has to decide. The index checked below
    // counts from 0, which makes the second card 1.
    ASSERT_EQ(tuner.buildTunerStreamGraph(L"Kiv Capture", L"@device:sim:#vid_k1v&pid_0001#2#{ee}", L"5"), 0);
    EXPECT_TRUE(tuner.namedPinOutput());
    EXPECT_EQ(tuner.captureFilterIndex(), 1) << "the second card of that name";
    ASSERT_NE(dynamic_cast<AnalogTuneRequest*>(tuner.tuneRequest()), nullptr);
    int strength = 0;
    EXPECT_TRUE(tuner.tuneRequest()->isSignalPresent(strength)) << "channel 5 tuned on that card's tuner";
    for (const auto& filter : tuner.filterGraph()->filters())
        EXPECT_NE(filter->name(), L"Mpeg2Demux") << "raw output needs no demultiplexer";
    // The raw interface names the role capture, so samples are taken from the capture filter and
    // not from the tuner that starts the chain.
    EXPECT_EQ(tuner.outputFilter(), tuner.captureFilter());
    ASSERT_EQ(tuner.filterGraph()->run(), S_OK);
    EXPECT_TRUE(samples.waitFor(5, 5000));
    EXPECT_EQ(tuner.closeDevice(), 0);
}

TEST_F(TunerGraph, WebcamWithoutDefinitionGetsTheGenericOneAndNoTuneRequest)
{
    PredefinedTuner tuner(nullptr, &samples);
    tuner.setMediumType(L"tv.webcam");
    // The result is kept and asserted only after the filter checks, so a failed build first shows
    // which of the two filters is missing.
    const HRESULT hr = tuner.buildTunerStreamGraph(L"Kiv Webcam", L"@device:sim:#usb_cam#1#{ff}", L"");
    EXPECT_TRUE(tuner.namedPinOutput());
    // A webcam has no channel, and the channel argument above is empty.
    EXPECT_EQ(tuner.tuneRequest(), nullptr);
    ASSERT_NE(tuner.captureFilter(), nullptr) << "the webcam of the path";
    ASSERT_NE(tuner.audioCaptureFilter(), nullptr) << "%soundcard%: the first audio input";
    EXPECT_EQ(tuner.audioCaptureFilter()->name(), L"audcapture");
    ASSERT_EQ(hr, 0);
    ASSERT_EQ(tuner.filterGraph()->run(), S_OK);
    EXPECT_TRUE(samples.waitFor(5, 5000)) << "the webcam's pictures and the sound card's audio";
    EXPECT_EQ(tuner.closeDevice(), 0);
}

TEST_F(TunerGraph, FailuresAreLoggedAndTornDown)
{
    // A device without a definition gives -3. The other two rows have a definition and fail later,
    // while the graph is being built, with E_FAIL.
    struct Case {
        const wchar_t* name;
        const wchar_t* path;
        const wchar_t* medium;
        HRESULT result;
        const char* logged;
    } cases[] = {
        {L"Unknown", L"@device:sim:#pid_9999#1", L"tv.channel.dvbt", -3, "getDeviceDefinition failed"},
        {L"Missing Capture", L"@device:sim:#pid_0404#1", L"tv.channel.analog", E_FAIL,
         "could not find capture filter Not There"},
        {L"Kiv Capture", L"@device:sim:#vid_k1v&pid_0505#1#{ee}", L"tv.channel.analog", E_FAIL,
         "connectFilters: sink none could not be found"},
    };
    for (const Case& c : cases) {
        // Created before the tuner so that it takes in what the tuner logs from its construction
        // up to closeDevice.
        LogCapture log;
        PredefinedTuner tuner(nullptr, &samples);
        tuner.setMediumType(c.medium);
        EXPECT_EQ(tuner.buildTunerStreamGraph(c.name, c.path, L"5"), c.result) << c.logged;
        // The names are wide character pointers, and comparing those directly would compare
        // addresses, hence the wstring.
        if (c.result == E_FAIL && std::wstring(c.name) == L"Missing Capture") {
            // The definition lists a crossbar that does exist after the missing capture filter, so
            // a count of 0 shows that the build ended at the first failure. The graph object
            // itself is still there after a failed build, until closeDevice.
            EXPECT_EQ(tuner.filterGraph()->filters().size(), 0u) << "nothing else was loaded";
        }
        // Closing has to report success after a failed build too, including the first row, where
        // no definition was found.
        EXPECT_EQ(tuner.closeDevice(), 0);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
    }
}

} // namespace
