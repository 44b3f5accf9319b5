// Scans a simulated DVB-T tuner twice and prints what each TVScanResult
// holds, one line per channel: round, service id, name (tab-separated).
//   channel_scan_tool MULTIPLEX_FOLDER INSTALL_FOLDER
// The multiplex files are named by frequency in kHz; the installation
// folder holds "DVBTfrequencies_B7.txt". $KIV_ROOT is the test's own.
// Exit 0 when both scans reported, 1 on a bad use, 2 when the graph or a
// scan failed.
#include "kiv/tunercapture/ChannelScan.h"
#include "kiv/tunercapture/PredefinedTuner.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// Carries results from the scan to main: scanResult appends one list per scan and wakes waitFor,
// both under the same lock.
class Results : public ScanResultsHandler {
public:
    void scanProgress(int, int, std::wstring, std::wstring, int) override {}
    // An empty channel list is stored too, so a scan that finds nothing still counts as reported.
    void scanResult(std::wstring, std::vector<ScanChannelEntry> channels) override
    {
        std::lock_guard<std::mutex> hold(lock);
        rounds.push_back(std::move(channels));
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate checks the stored count, so a result that arrived before the wait isn't
        // missed and a spurious wake-up doesn't end it. False means 120 seconds passed without
        // enough results.
        return changed.wait_for(hold, std::chrono::seconds(120), [&] { return rounds.size() >= count; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<ScanChannelEntry>> rounds;
};

class Discard : public SampleGrabberCallBack {
public:
    void sampleCallBack(std::vector<uint8_t>, int64_t, int64_t*, int64_t*, bool, bool, int32_t) override {}
    void endOfStream(int32_t) override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: channel_scan_tool MULTIPLEX_FOLDER INSTALL_FOLDER\n");
        return 1;
    }
    const std::string devices = kiv::platform::dataFolder() + "/SimulatedDevices";
    std::filesystem::create_directories(devices);
    // The temporary stream closes at the end of the statement, so the catalogue is complete on
    // disk before the tuner is built. The &amp; in the path is XML for the plain & in the path
    // given to buildTunerStreamGraph.
    std::ofstream(kiv::capture::DeviceCatalogue::cataloguePath())
        << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\" path=\"@device:sim:#np\"/>"
           "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" path=\"@device:sim:#vid_k1v&amp;pid_0002#1#{bb}\" "
           "folder=\""
        << argv[1] << "\"/></devices>";
    // The definition fits the catalogue entry twice: pid_0002 is part of the device path, and
    // capturename is the device's name.
    std::ofstream(std::string(argv[2]) + "/DeviceDefinitions.xml")
        << "<devices><device devid=\"pid_0002\" capturename=\"Kiv DVB-T Tuner\">"
           "<capabilities tv=\"true\" bda=\"true\"/><tv><interface cat=\"tunerdevice\"/><filters>"
           "<f cat=\"networkprovider\" name=\"Kiv Network Provider\"/>"
           "<f cat=\"tunerdevice\" name=\"Kiv DVB-T Tuner\" checkdevice=\"true\"/></filters></tv></device></devices>";
    auto registry = CRegistry::getInstance();
    registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(argv[2]));
    registry->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 61);

    Discard discard;
    PredefinedTuner tuner(nullptr, &discard);
    tuner.setMediumType(L"tv.channel.dvbt");
    // The last text holds frequency, bandwidth, onid, tsid and sid: 506000 kHz, bandwidth 7, and
    // -1 for the three ids.
    if (tuner.buildTunerStreamGraph(L"Kiv DVB-T Tuner", L"@device:sim:#vid_k1v&pid_0002#1#{bb}",
                                    L"506000/7/-1/-1/-1") != 0) {
        std::fprintf(stderr, "channel_scan_tool: the graph could not be built\n");
        return 2;
    }
    // Declared before the scan, which keeps a pointer to it, so it is destroyed after the scan.
    Results results;
    ChannelScan scan;
    scan.setScanRequest(L"device://dvbt", &results);
    // Both rounds use the same scan object, graph and tune request. The count waited for is
    // cumulative: round 2 needs two stored lists, so the first result can't satisfy it.
    for (size_t round = 1; round <= 2; ++round) {
        if (scan.startScanChannels(L"tv.channel.dvbt", tuner.filterGraph(), tuner.tuneRequest()) != 0 ||
            !results.waitFor(round)) {
            std::fprintf(stderr, "channel_scan_tool: scan %zu did not report\n", round);
            return 2;
        }
        // The result can arrive while the scan is still finishing, so it is joined before the next
        // start. After the last join the lists are read without the lock.
        scan.join();
    }
    for (size_t round = 0; round < results.rounds.size(); ++round)
        for (const ScanChannelEntry& channel : results.rounds[round]) {
            // device://tv.channel.dvbt/#/frequency/bandwidth/onid/tsid/sid
            const std::wstring sid = channel.path.substr(channel.path.rfind(L'/') + 1);
            // A path ending in /1/2/513 prints 513. Without any slash, npos + 1 wraps to 0 and the
            // whole path is printed.
            std::printf("%zu\t%s\t%s\n", round + 1, kiv::platform::wideToUtf8(sid).c_str(),
                        kiv::platform::wideToUtf8(channel.name).c_str());
        }
    return 0;
}
