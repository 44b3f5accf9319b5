// The device definition files: reading them (which file wins, devices that
// are skipped, the video-encoder placeholder), looking devices up, and
// keeping the files current from a loopback stand-in of the download server
// that can refuse, cut or oversize its answers.
#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/DeviceDefinitionParser.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

// Of these six entries three are usable: pid_0001, pid_0003 and the card pid_0005, whose element
// name differs. The others lack capabilities, an id or a tv part. Spellings such as "TRUE" and
// "Capture" vary to show that case is ignored there.
const char* const kGeneral = R"(<?xml version="1.0" encoding="UTF-8"?>
<devices>
  <device devid="VID_1234&amp;PID_0001" capturename="Kiv Capture" commercialname="General Card">
    <capabilities tv="TRUE" radio="true" bda="false"/>
    <tv><interface cat="capture" video="0" audio="1"/></tv>
  </device>
  <device devid="pid_0002" capturename="Second">
    <tv/>
  </device>
  <device devid="pid_0003" capturename="Third">
    <capabilities tv="true" bda="TRUE"/>
    <tv/>
  </device>
  <device devid="" capturename="Nameless"><capabilities/><tv/></device>
  <device devid="pid_0004" capturename="No tv"><capabilities/></device>
  <card devid="pid_0005" capturename="Encoder Card">
    <capabilities tv="true"/>
    <tv>
      <interface cat="mux" mpeg2="MPEG-2 Program"/>
      <filters>
        <f cat="capture" name="Kiv Capture" checkdevice="True"/>
        <f cat="encoder" name="%VideoEncoder%"/>
        <f cat="mux" name="Mux"/>
      </filters>
      <connections>
        <c sourcefilter="capture" sourcepin="0" sinkfilter="videncoder" sinkpin="0"/>
        <c sourcefilter="Capture" sourcepin="1" sinkfilter="AudEncoder" sinkpin="1"/>
        <c sourcefilter="encoder" sourcepin="0" sinkfilter="mux" sinkpin="0"/>
      </connections>
    </tv>
  </card>
</devices>
)";

// Describes the same device as the first entry of kGeneral, with the same id and capture name in
// lower case, so the commercial name tells which file won a lookup.
const char* const kMaker = R"(<devices>
  <device devid="vid_1234&amp;pid_0001" capturename="kiv capture" commercialname="Maker Card">
    <capabilities tv="true"/>
    <tv><rawinterface cat="capture" video="Video Capture" audio="Audio Capture"/>
      <rawfilters><f cat="capture" name="Kiv Capture" checkdevice="true"/></rawfilters>
    </tv>
  </device>
</devices>
)";

// Makes the parent folders as needed and writes in binary mode, so that a downloaded copy can be
// compared byte for byte.
void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that is missing or cannot be opened reads as an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Moves both file times into the past, since the refresh goes by the age of the copy.
void makeOld(const std::string& path, long seconds)
{
    const time_t when = std::time(nullptr) - seconds;
    utimbuf times{when, when};
    utime(path.c_str(), &times);
}

class DeviceDefinitions : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = root.path() + "/install";
        // Where downloaded copies are expected. The folder is not created here, so a download has
        // to make it.
        data = root.path() + "/ProgramData/Dorvane/DeviceDefinitions";
        fs::create_directories(install);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(install + "/"));
    }

    /// The download stand-in serving folder "served"; false when python3 is missing.
    void startServer()
    {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0)
            KIV_SKIP_OR_FAIL("python3 is not installed");
        served = root.path() + "/served";
        log = root.path() + "/served.log";
        fs::create_directories(served);
        ASSERT_TRUE(server.start({"/usr/bin/python3", KIV_DEFINITIONS_STANDIN, served, log}, true));
        std::string line;
        pollfd p{server.outFd(), POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            char c[32];
            const ssize_t n = ::read(server.outFd(), c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        const int port = std::atoi(line.c_str());
        // atoi gives 0 for an empty or unreadable line, so this also catches a server that never
        // came up.
        ASSERT_GT(port, 0);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"deviceDefinitions.server",
                                            L"http://127.0.0.1:" + std::to_wstring(port));
    }
    // The mode is a file in the served folder, so a test can change the answers while the server
    // runs.
    void setMode(const std::string& mode) { writeFile(served + "/mode", mode); }
    int gets() const
    {
        std::ifstream in(log);
        int n = 0;
        // rfind with position 0 matches only at the start of the line, so each logged request
        // counts once. Without a log file the count is 0.
        for (std::string line; std::getline(in, line);)
            n += line.rfind("GET ", 0) == 0;
        return n;
    }

    // The server is declared last and so destroyed first, before the root that holds its folder
    // and log.
    TempRoot root;
    std::string install, data, served, log;
    ServerProcess server;
};

TEST_F(DeviceDefinitions, ReadsBothFilesTheMakersFirst)
{
    writeFile(install + "/DeviceDefinitions.xml", kGeneral);
    writeFile(install + "/KivDeviceDefinitions.xml", kMaker);
    LogCapture capture;
    DeviceDefinitionParser parser;
    ASSERT_EQ(parser.parseDeviceDefinitions(), 0);
    // One from the maker's file and three from the general one. The device that is in both is kept
    // twice; the maker's wins because it is read first.
    ASSERT_EQ(parser.definitions().size(), 4u) << "the maker's, then the general card, the third and the encoder card";

    struct Case {
        const wchar_t* friendlyName;
        const wchar_t* path;
        HRESULT result;
        const wchar_t* commercialName;
    };
    // The name is compared without case and the id must occur in the path. The general file has
    // its first id in capitals, yet a path in capitals fails, so ids are lowered when read and
    // callers have to pass the path in lower case.
    const Case cases[] = {
        {L"KIV CAPTURE", L"@device:sim:#vid_1234&pid_0001#1", S_OK, L"Maker Card"},
        {L"Kiv Capture", L"@device:sim:#VID_1234&PID_0001#1", E_FAIL, L""}, // the path is compared with its case
        {L"Other", L"@device:sim:#vid_1234&pid_0001#1", E_FAIL, L""},
        {L"third", L"x#pid_0003#y", S_OK, L""},
        {L"Second", L"x#pid_0002#y", E_FAIL, L""}, // skipped: no capabilities
        {L"No tv", L"x#pid_0004#y", E_FAIL, L""},
    };
    for (const Case& c : cases) {
        DeviceDefinition found;
        EXPECT_EQ(parser.getDeviceDefinition(c.friendlyName, c.path, found), c.result)
            << testing::PrintToString(std::wstring(c.path));
        if (c.result == S_OK) {
            EXPECT_EQ(found.commercialName, c.commercialName);
        }
    }
    // The id alone is enough as a path, since it only has to occur in it.
    DeviceDefinition third;
    ASSERT_EQ(parser.getDeviceDefinition(L"Third", L"pid_0003", third), S_OK);
    EXPECT_EQ(third.analog, 0) << "bda in capitals";
    EXPECT_TRUE(third.tv);
    // An attribute that is left out counts as false.
    EXPECT_FALSE(third.radio);
    DeviceDefinition maker;
    ASSERT_EQ(parser.getDeviceDefinition(L"kiv capture", L"vid_1234&pid_0001", maker), S_OK);
    EXPECT_EQ(maker.analog, 1) << "no bda: analog";
    ASSERT_EQ(maker.rawFilters.size(), 1u);
    // Comes from checkdevice="true" in the file.
    EXPECT_EQ(maker.rawFilters[0].belongsToDevice, 1);
    EXPECT_EQ(maker.rawInterface.videoPin, L"Video Capture");
    const std::string text = capture.text();
    // Logged for the entry with the empty id.
    EXPECT_NE(text.find("deviceId attribute not defined for"), std::string::npos);
    EXPECT_NE(text.find("pid_0002"), std::string::npos) << "the skipped device is named";
}

TEST_F(DeviceDefinitions, TheEncoderPlaceholderTurnsThePlainGraphRaw)
{
    writeFile(install + "/DeviceDefinitions.xml", kGeneral);
    DeviceDefinitionParser parser;
    ASSERT_EQ(parser.parseDeviceDefinitionFileWithPath(L"DeviceDefinitions.xml"), 0);
    DeviceDefinition card;
    ASSERT_EQ(parser.getDeviceDefinition(L"Encoder Card", L"#pid_0005#", card), S_OK);
    EXPECT_TRUE(card.hasEncoderPlaceholder);
    // The placeholder cuts the plain graph back to the device itself: the capture filter moves to
    // the raw list, while the encoder, the mux and every connection are dropped.
    ASSERT_EQ(card.rawFilters.size(), 1u);
    EXPECT_EQ(card.rawFilters[0].role, L"capture");
    EXPECT_EQ(card.rawFilters[0].belongsToDevice, 1);
    EXPECT_TRUE(card.filters.empty());
    EXPECT_TRUE(card.connections.empty());
    EXPECT_TRUE(card.rawConnections.empty());
    EXPECT_EQ(card.rawInterface.role, L"capture");
    // The raw pins are taken from the connections into the encoders: source pin 0 goes to
    // "videncoder" and becomes the video pin, source pin 1 goes to "AudEncoder" and becomes the
    // audio pin.
    EXPECT_EQ(card.rawInterface.videoPin, L"0");
    EXPECT_EQ(card.rawInterface.audioPin, L"1");
    EXPECT_EQ(card.interface.mpeg2Pin, L"MPEG-2 Program") << "the plain interface stays";

    DeviceDefinition webcam;
    // An entry put in beforehand shows that the call fills the raw lists only and does not reset
    // the definition it is given.
    webcam.filters.push_back({L"kept", L"", 0, nullptr});
    ASSERT_EQ(DeviceDefinitionParser::getWebcamDefinition(L"@Device:SIM:#Cam", webcam), 0);
    // The path becomes the id in lower case, the form in which ids are compared.
    EXPECT_EQ(webcam.deviceId, L"@device:sim:#cam");
    ASSERT_EQ(webcam.rawFilters.size(), 2u);
    EXPECT_EQ(webcam.rawFilters[1].name, L"%soundcard%");
    EXPECT_EQ(webcam.rawFilters[1].role, L"audcapture");
    EXPECT_EQ(webcam.rawInterface.role, L"capture");
    EXPECT_EQ(webcam.filters.size(), 1u) << "the plain lists are left as they were";
}

TEST_F(DeviceDefinitions, FilesWithoutRootAreSkippedAndTheOtherIsRead)
{
    // Only an XML declaration, so the text loads without any root element.
    writeFile(install + "/KivDeviceDefinitions.xml", "<?xml version=\"1.0\"?>\n");
    writeFile(install + "/DeviceDefinitions.xml", kGeneral);
    LogCapture capture;
    DeviceDefinitionParser parser;
    EXPECT_EQ(parser.parseDeviceDefinitionFileWithPath(L"KivDeviceDefinitions.xml"), -1);
    // One readable file is enough for success; -1 is for the case that neither could be read.
    EXPECT_EQ(parser.parseDeviceDefinitions(), 0) << "the second file was read";
    EXPECT_EQ(parser.definitions().size(), 3u);
    writeFile(install + "/DeviceDefinitions.xml", "<devices><unclosed></devices>");
    // A new parser, because the one above already holds three definitions. The maker's file still
    // has no root, so now both fail.
    DeviceDefinitionParser broken;
    EXPECT_EQ(broken.parseDeviceDefinitions(), -1);
    EXPECT_NE(capture.text().find("Can't load xml definition file"), std::string::npos);
}

TEST_F(DeviceDefinitions, MissingFilesAreDownloadedWholeOrNotAtAll)
{
    startServer();
    writeFile(served + "/DeviceDefinitions.xml", kGeneral);
    writeFile(served + "/KivDeviceDefinitions.xml", kMaker);
    const std::string copy = data + "/DeviceDefinitions.xml";

    // Refused, cut, oversized or not a document: nothing is installed.
    struct Case {
        const char* mode;
        const char* why;
    };
    // Neither folder has the file, so each parse has to ask the server, and each bad answer must
    // leave no copy that a later parse would take for a good one.
    const Case refusals[] = {{"404", "not found"}, {"cut", "cut midway"}, {"oversize", "over 4 MiB"}};
    for (const Case& c : refusals) {
        setMode(c.mode);
        DeviceDefinitionParser parser;
        EXPECT_EQ(parser.parseDeviceDefinitionFileWithPath(L"DeviceDefinitions.xml"), -1) << c.why;
        EXPECT_FALSE(fs::exists(copy)) << c.why;
    }
    setMode("ok");
    // The transfer is complete this time, so only a check of the content can reject it.
    writeFile(served + "/DeviceDefinitions.xml", "this is no document");
    DeviceDefinitionParser garbage;
    EXPECT_EQ(garbage.parseDeviceDefinitionFileWithPath(L"DeviceDefinitions.xml"), -1);
    EXPECT_FALSE(fs::exists(copy)) << "a body without a root is not installed";

    writeFile(served + "/DeviceDefinitions.xml", kGeneral);
    DeviceDefinitionParser parser;
    // Both files are fetched now, which gives the same four definitions as two installed files.
    ASSERT_EQ(parser.parseDeviceDefinitions(), 0);
    EXPECT_EQ(parser.definitions().size(), 4u);
    EXPECT_EQ(readFile(copy), kGeneral);
    EXPECT_FALSE(fs::exists(install + "/DeviceDefinitions.xml")) << "the installation is never written";
    // The requests so far, including the refused ones; the checks below compare against this
    // number.
    int sofar = gets();

    // A copy in the data folder is read first; an old one is refreshed, a
    // cut refresh leaves it as it was.
    CDevicesHandler::refreshDeviceDefinitions();
    EXPECT_EQ(gets(), sofar) << "fresh copies are not fetched again";
    // One hour short of the limit, so the copy still counts as fresh.
    makeOld(copy, CDevicesHandler::kRefreshSeconds - 3600);
    CDevicesHandler::refreshXmlDeviceDB(L"DeviceDefinitions.xml");
    EXPECT_EQ(gets(), sofar) << "six days and more is not yet old";
    // A minute over the limit, enough that the run time of the test does not matter.
    makeOld(copy, CDevicesHandler::kRefreshSeconds + 60);
    setMode("cut");
    CDevicesHandler::refreshXmlDeviceDB(L"DeviceDefinitions.xml");
    // The request was made, so the unchanged copy below is due to the cut answer and not to a
    // skipped refresh.
    EXPECT_EQ(gets(), sofar + 1);
    EXPECT_EQ(readFile(copy), kGeneral);
    setMode("ok");
    writeFile(served + "/DeviceDefinitions.xml", kMaker);
    // The copy was left old by the cut attempt, so it is still due and this call fetches it
    // without another makeOld.
    CDevicesHandler::refreshXmlDeviceDB(L"DeviceDefinitions.xml");
    EXPECT_EQ(readFile(copy), kMaker);

    // Without a server nothing is asked.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"deviceDefinitions.server", L"");
    // With the copy gone a fetch would be due, so an unchanged count shows that the empty setting
    // is what prevents it.
    fs::remove(copy);
    sofar = gets();
    CDevicesHandler::refreshDeviceDefinitions();
    EXPECT_EQ(gets(), sofar);
    EXPECT_TRUE(CDevicesHandler::downloadUrl(L"x.xml").empty());
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"deviceDefinitions.server",
                                        L"defs.example:8443/");
    // The setting has no scheme and ends in a slash: https is put in front and the slash is not
    // doubled.
    EXPECT_EQ(CDevicesHandler::downloadUrl(L"x.xml"), L"https://defs.example:8443/download/x.xml")
        << "https unless the setting says otherwise";
}

TEST_F(DeviceDefinitions, RemembersTheSelectedTuners)
{
    CDevicesHandler::setSelectedDevice(1, L"Analog Card", L"@device:sim:#a");
    CDevicesHandler::setSelectedDevice(0, L"Digital Card", L"@device:sim:#d");
    std::wstring name, path;
    CDevicesHandler::getSelectedDevice(1, name, path);
    EXPECT_EQ(name, L"Analog Card");
    EXPECT_EQ(path, L"@device:sim:#a");
    // 7 was never stored and gives the digital tuner: the kind is not used as a key, and a value
    // other than 1 such as this one falls to the digital entry.
    CDevicesHandler::getSelectedDevice(7, name, path);
    EXPECT_EQ(name, L"Digital Card");
    EXPECT_EQ(path, L"@device:sim:#d");
    std::wstring stored;
    // Reads the value directly, because its key and name are what ties one run to the next.
    ASSERT_TRUE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogDevicePath", stored));
    EXPECT_EQ(stored, L"@device:sim:#a");
    EXPECT_TRUE(writeRegistryString(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogDeviceName", L"x"));
}

} // namespace
