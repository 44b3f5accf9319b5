// Channel scans: the analog scan's rules on a scripted tune request (where
// the failures are placed), the digital scan of simulated DVB-T and ATSC
// tuners through a graph built from their definition, the frequency files,
// the offset retries, stops and a start while scanning.
#include "kiv/tunercapture/ChannelScan.h"

#include "kiv/tunercapture/PredefinedTuner.h"

#include "kiv/foundation/CRegistry.h"

#include "CiSkip.h"
#include "GrabberTestSupport.h"
#include "LogCapture.h"
#include "ScanFixtures.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <set>
#include <thread>

namespace {

const wchar_t* const kTV = L"Software\\Dorvane\\Kiv\\KivTV";

// One scanProgress call, kept in order of arrival so that a test can check both the number of
// lines and the last one.
struct Progress {
    int index, total;
    std::wstring name, path;
    int quality;
};

// Stores what a scan reports. The calls arrive while the test thread goes on, so each takes lock;
// the tests read the vectors without it and therefore call scan.join() first.
class RecordingHandler : public ScanResultsHandler {
public:
    void scanProgress(int index, int total, std::wstring name, std::wstring path, int quality) override
    {
        std::lock_guard<std::mutex> hold(lock);
        progress.push_back({index, total, name, path, quality});
        // The hook runs with lock held and std::mutex is not recursive, so a hook must not call
        // waitForResults. It may call stopScan, as the stop test does, so stopScan must not wait
        // for the scan to end: the scan is still inside this call.
        if (onProgress)
            onProgress(index);
    }
    void scanResult(std::wstring url, std::vector<ScanChannelEntry> channels) override
    {
        std::lock_guard<std::mutex> hold(lock);
        deviceUrl = url;
        results.push_back(channels);
        changed.notify_all();
    }
    // This wakes a waiter too, but waitForResults looks at results alone. A test that expects a
    // failure therefore uses join() instead.
    void scanFailed(std::wstring url, std::wstring reason) override
    {
        std::lock_guard<std::mutex> hold(lock);
        deviceUrl = url;
        failures.push_back(reason);
        changed.notify_all();
    }
    // The count is the total since results was last cleared, so the second scan on one handler
    // waits for 2. The predicate is checked before sleeping, so a result that came earlier is not
    // missed; false means the time ran out.
    bool waitForResults(size_t count, int ms = 60000)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return results.size() >= count; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Progress> progress;
    std::vector<std::vector<ScanChannelEntry>> results;
    std::vector<std::wstring> failures;
    std::wstring deviceUrl;
    // Assigned without lock, so it may change only while no scan is running.
    std::function<void(int)> onProgress;
};

/// A tune request whose failures and signals are placed by the test.
class ScriptedTuneRequest : public TuneRequest {
public:
    ScriptedTuneRequest() : TuneRequest(nullptr) {}
    HRESULT init(const std::wstring&) override { return 0; }
    HRESULT setChannel(const std::wstring& channel, VARIANT*) override
    {
        const int n = static_cast<int>(std::wcstol(channel.c_str(), nullptr, 10));
        if (delay.count())
            std::this_thread::sleep_for(delay);
        // A refused channel returns before current changes, so isSignalPresent keeps answering for
        // the last channel tuned. With 3 failing, current stays 2 and the signal placed on 3 never
        // shows.
        if (failing.count(n) || n >= failFrom)
            return E_FAIL;
        current = n;
        return 0;
    }
    HRESULT getChannel(std::wstring& channel) override
    {
        channel = std::to_wstring(current);
        return 0;
    }
    bool isSignalPresent(int& quality) override
    {
        quality = present.count(current) ? 80 : 0;
        return present.count(current) != 0;
    }
    std::set<int> failing, present;
    // The default lies above the 300 channels of an analog scan, so no channel fails through this
    // limit unless a test lowers it.
    int failFrom{1000};
    int current{0};
    std::chrono::milliseconds delay{0};
};

// Flattens each entry to path, name and number, so that a whole result compares as a list of
// strings and a mismatch prints readably.
std::vector<std::wstring> paths(const std::vector<ScanChannelEntry>& channels)
{
    std::vector<std::wstring> out;
    for (const auto& c : channels)
        out.push_back(c.path + L" " + c.name + L" " + c.channelNumber);
    return out;
}

TEST(ChannelScan, FrequencyFileFollowsTheCountryCode)
{
    struct Case {
        int code; ///< -1: not set
        const wchar_t* file;
    } cases[] = {{-1, L"ATSCfrequencies.txt"},     {1, L"ATSCfrequencies.txt"},
                 {61, L"DVBTfrequencies_B7.txt"},  {44, L"DVBTfrequencies_B8.txt"},
                 {420, L"DVBTfrequencies_B8.txt"}, {49, L"DVBTfrequencies_B7-8.txt"},
                 {358, L"DVBTfrequencies_B7-8.txt"}, {886, L"DVBTfrequencies_B6.txt"},
                 {81, L"DVBTfrequencies_Universal.txt"}};
    for (const Case& c : cases) {
        TempRoot root;
        // With -1 the value is never written, which checks the default: the same file as for code
        // 1.
        if (c.code >= 0)
            CRegistry::getInstance()->setDWORD(kTV, L"CountryCode", static_cast<DWORD>(c.code));
        std::wstring name;
        EXPECT_EQ(ChannelScan::getFrequencyFileName(name), 0);
        EXPECT_EQ(name, c.file) << c.code;
    }
}

// The same kind of failure has two meanings, depending on where it falls. On channel 3 the scan
// goes on through all 300 and finds 5 and 12; at 11 it ends after 10 progress lines, so 12 is
// never reached and 3 and 5 are the result.
TEST(ChannelScan, AnalogScanReportsEachChannelAndEndsOnALateFailure)
{
    struct Case {
        const char* what;
        std::set<int> failing;
        int failFrom;
        size_t steps; ///< progress lines before the final one
        std::vector<std::wstring> found;
    } cases[] = {
        {"a failure on channel 3 only counts as empty", {3}, 1000, 300,
         {L"device://tv.channel.analog/#/5 5 5", L"device://tv.channel.analog/#/12 12 12"}},
        {"a failure at 11 ends the scan there", {}, 11, 10,
         {L"device://tv.channel.analog/#/3 3 3", L"device://tv.channel.analog/#/5 5 5"}},
    };
    for (const Case& c : cases) {
        TempRoot root;
        ScriptedTuneRequest tune;
        tune.present = {3, 5, 12};
        tune.failing = c.failing;
        tune.failFrom = c.failFrom;
        RecordingHandler handler;
        ChannelScan scan;
        scan.setScanRequest(L"device://analog", &handler);
        ASSERT_EQ(scan.startScanChannels(L"tv.channel.analog", nullptr, &tune), 0);
        ASSERT_TRUE(handler.waitForResults(1)) << c.what;
        scan.join();
        // The extra line is the closing one, which says 300 of 300 even when the scan ended at
        // channel 11.
        ASSERT_EQ(handler.progress.size(), c.steps + 1) << c.what;
        EXPECT_EQ(handler.progress.back().index, 300);
        EXPECT_EQ(handler.progress.back().total, 300);
        EXPECT_EQ(handler.deviceUrl, L"device://analog");
        EXPECT_EQ(paths(handler.results[0]), c.found) << c.what;
        EXPECT_EQ(handler.results[0][0].signalQuality, 80);
        // Channels start at 1, so the fifth line is channel 5. In the first case this also shows
        // that the failed channel 3 still got its own line.
        EXPECT_EQ(handler.progress[4].path, L"device://tv.channel.analog/#/5");
    }
}

TEST(ChannelScan, StopsAndStartsWhileScanning)
{
    TempRoot root;
    ScriptedTuneRequest tune;
    tune.present = {5};
    // At 5 ms a channel a full scan takes at least 1.5 s, which leaves time for the second start
    // below to meet a running scan.
    tune.delay = std::chrono::milliseconds(5);
    RecordingHandler handler;
    ChannelScan scan;
    scan.setScanRequest(L"device://analog", &handler);
    // A stop midway: the final progress and the result still come.
    handler.onProgress = [&](int index) {
        if (index == 20)
            scan.stopScan();
    };
    ASSERT_EQ(scan.startScanChannels(L"tv.channel.analog", nullptr, &tune), 0);
    ASSERT_TRUE(handler.waitForResults(1));
    scan.join();
    EXPECT_EQ(handler.progress.size(), 21u);
    EXPECT_EQ(handler.progress.back().index, 300);
    EXPECT_EQ(handler.results[0].size(), 1u);

    // A second start while scanning is refused and keeps a stop asked just before.
    handler.onProgress = nullptr;
    ASSERT_EQ(scan.startScanChannels(L"tv.channel.analog", nullptr, &tune), 0);
    scan.stopScan();
    // 1 means refused, 0 started. The refused call must not reset the stop flag, or the first scan
    // would run on to its end.
    EXPECT_EQ(scan.startScanChannels(L"tv.channel.analog", nullptr, &tune), 1);
    ASSERT_TRUE(handler.waitForResults(2, 10000));
    scan.join();
    // The 21 lines of the first scan are still in the list. A lost stop would add 301 more, far
    // over this limit.
    EXPECT_LT(handler.progress.size(), 21u + 100u) << "the stop was not lost";
}

class DigitalScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tuner.made)
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    }
    /// Builds the graph and scans once; false when the result did not come.
    bool build(const wchar_t* medium, const std::wstring& channel)
    {
        // The medium is set first because buildTunerStreamGraph has no parameter for it.
        device.setMediumType(medium);
        return device.buildTunerStreamGraph(scantest::DigitalTuner::kName, scantest::DigitalTuner::kPath, channel) ==
               0;
    }
    // The order of these members matters: tuner needs root's path and device the address of
    // samples, and scan, declared last, is destroyed before the handler and the device it works
    // with.
    TempRoot root;
    scantest::DigitalTuner tuner{root.path()};
    RecordingCallback samples;
    PredefinedTuner device{nullptr, &samples};
    RecordingHandler handler;
    ChannelScan scan;
};

TEST_F(DigitalScan, MultiplexesOfTheFrequencyFileAndNoDuplicatesOnASecondScan)
{
    struct Case {
        const wchar_t* medium;
        int country;
        const char* file;
        const char* lines;
        // The offset to retry with when the listed frequency gives nothing. With 166, 505834 is
        // found at 505834 + 166 = 506000 and 514166 at 514166 - 166 = 514000; the path then
        // carries the frequency that worked, the channel number the listed one.
        int step;
        std::vector<std::wstring> found;
    } cases[] = {
        {L"tv.channel.dvbt", 61, "DVBTfrequencies_B7.txt", "506000/8/-1/-1/-1\r\n514000/8/-1/-1/-1\n\n", 0,
         {L"device://tv.channel.dvbt/#/506000/8/8449/4097/101 Kiv One 506000",
          L"device://tv.channel.dvbt/#/514000/0/0/4098/201 Kiv Zwei \u00e9\U0001F4FA 514000"}},
        // Where the build ships the plans: the installation's bin/.
        {L"tv.channel.dvbt", 44, "bin/DVBTfrequencies_B8.txt", "505834/8/-1/-1/-1\n514166/8/-1/-1/-1\n", 166,
         {L"device://tv.channel.dvbt/#/506000/8/8449/4097/101 Kiv One 505834",
          L"device://tv.channel.dvbt/#/514000/0/0/4098/201 Kiv Zwei \u00e9\U0001F4FA 514166"}},
        {L"tv.channel.atsc", -1, "ATSCfrequencies.txt", "7/-1/-1\n", 0, {L"device://tv.channel.atsc/#/7/7/1 KIV-HD 7"}},
    };
    const Case* first = &cases[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // All cases share one root, so the code of the case before would still be set. The ATSC
        // case writes 1 instead of leaving the value alone.
        if (c.country >= 0)
            CRegistry::getInstance()->setDWORD(kTV, L"CountryCode", static_cast<DWORD>(c.country));
        else
            CRegistry::getInstance()->setDWORD(kTV, L"CountryCode", 1);
        CRegistry::getInstance()->setDWORD(kTV, L"DVBTFrequencyOffset", static_cast<DWORD>(c.step));
        tuner.frequencies(c.file, c.lines);
        if (&c != first)
            device.closeDevice();
        ASSERT_TRUE(build(c.medium, c.medium == std::wstring(L"tv.channel.atsc") ? L"7/-1/-1" : L"506000/8/-1/-1/-1"));
        // The checks below index results by round, so the lists of the case before have to go.
        handler.results.clear();
        handler.progress.clear();
        scan.setScanRequest(L"device://scan", &handler);
        // The second round reuses the same scan object, graph and tune request. Its list must
        // equal the first, not hold the channels twice.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(scan.startScanChannels(c.medium, device.filterGraph(), device.tuneRequest()), 0);
            ASSERT_TRUE(handler.waitForResults(round + 1));
            scan.join();
            EXPECT_EQ(paths(handler.results[round]), c.found) << "round " << round;
        }
        // The total counts line ends, not multiplexes: the first plan has two entries but three
        // line ends, because of its empty last line, and so ends at 3 of 3.
        const int lines = static_cast<int>(std::count(c.lines, c.lines + std::strlen(c.lines), '\n'));
        EXPECT_EQ(handler.progress.back().index, lines);
        EXPECT_EQ(handler.progress.back().total, lines);
    }
}

TEST_F(DigitalScan, AMissingPlanEndsWithItsReasonAndAGraphWithoutTablesWithoutReports)
{
    ASSERT_TRUE(build(L"tv.channel.dvbt", L"506000/8/-1/-1/-1"));
    CRegistry::getInstance()->setDWORD(kTV, L"CountryCode", 61); // no such file installed
    LogCapture log;
    scan.setScanRequest(L"device://scan", &handler);
    // The start still succeeds; the unreadable plan is reported through scanFailed, without
    // progress or a result.
    ASSERT_EQ(scan.startScanChannels(L"tv.channel.dvbt", device.filterGraph(), device.tuneRequest()), 0);
    scan.join();
    ASSERT_EQ(handler.failures.size(), 1u);
    EXPECT_EQ(handler.deviceUrl, L"device://scan");
    EXPECT_EQ(handler.failures[0], L"The frequency plan " + kiv::platform::utf8ToWide(tuner.install) +
                                       L"/DVBTfrequencies_B7.txt cannot be read: No such file or directory");
    // A graph without filters has nothing that delivers tables. It lives on this stack frame, so
    // the join below must come before the end of the test.
    kiv::capture::FilterGraph empty;
    ASSERT_EQ(scan.startScanChannels(L"tv.channel.dvbt", &empty, device.tuneRequest()), 0);
    scan.join();
    EXPECT_TRUE(handler.progress.empty());
    EXPECT_TRUE(handler.results.empty());
    // Still the one failure of the first scan: the second leaves its reason in the log only.
    EXPECT_EQ(handler.failures.size(), 1u);
    const std::string text = log.text();
    EXPECT_NE(text.find("Error with readOTADigitalFrequencies"), std::string::npos);
    EXPECT_NE(text.find("could not find IMpeg2Data interface"), std::string::npos);
}

} // namespace
