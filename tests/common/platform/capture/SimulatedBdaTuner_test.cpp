/*
 * Tests how a tune request becomes a file name, a signal and guide events. The request is mapped
 * to a name such as 506000.ts in a folder, and the tuner reports lock from what that file holds.
 * Sections of the file are also read directly, by packet identifier and table. The last two tests
 * run the tuner in a graph: put the request, run, wait for events from the tuner's watcher thread,
 * then stop, which joins that thread, before comparing them.
 */
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/PsiSectionReader.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace kiv::capture;

namespace {

TuneRequest request(const wchar_t* space, int32_t frequency, int32_t physical)
{
    TuneRequest r;
    r.space = space;
    r.locator.carrierFrequency = frequency;
    r.locator.physicalChannel = physical;
    return r;
}

TEST(TuningSpace, RequestsNameTheFilesOfTheirSpace)
{
    // The space decides which number names the file, whatever else is given: DVB-T with 506000 and
    // channel 33 takes the frequency, Antenna with 474000 and 21 takes the channel. Letter case
    // does not count. A space without the number it goes by, or an unknown one such as DVB-S,
    // gives an empty name.
    struct Case {
        TuneRequest request;
        const char* file;
    } cases[] = {
        {request(L"DVB-T", 506000, -1), "506000.ts"},
        {request(L"dvb-t", 506000, 33), "506000.ts"},
        {request(L"Cable", 330000, -1), "330000.ts"},
        {request(L"ATSC", -1, 7), "ch7.ts"},
        {request(L"Antenna", 474000, 21), "ch21.ts"},
        {request(L"AuxIn1", -1, -1), "auxin1.ts"},
        {request(L"DVB-T", -1, 7), ""},
        {request(L"ATSC", 506000, -1), ""},
        {request(L"DVB-S", 506000, 7), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelFileName(c.request), c.file) << c.file;
    EXPECT_EQ(TuningSpace::all().size(), 5u);
}

class TunerFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = capturetest::channelFile(capturetest::Container::TransportStream, 1, "Kiv One");
        if (source.empty()) {
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
        }
        folder = root.path() + "/dvbt";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(source, folder + "/506000.ts");
        std::ofstream garbage(folder + "/514000.ts", std::ios::binary);
        // The bytes step by 7, so the sync byte 0x47 comes up at offset 193 and then every 256
        // bytes, never 188 apart as in a transport stream.
        for (int i = 0; i < 188 * 8; ++i)
            garbage.put(static_cast<char>(i * 7));
    }
    TempRoot root;
    std::string source, folder;
};

TEST_F(TunerFolder, SignalOnlyWhereATransportStreamExists)
{
    SimulatedBdaTuner tuner(L"Kiv DVB-T", folder);
    EXPECT_FALSE(tuner.signalStatistics().locked); // nothing tuned
    EXPECT_EQ(tuner.putTuneRequest(request(L"DVB-S", 506000, -1)), E_INVALIDARG);
    EXPECT_EQ(tuner.putTuneRequest(request(L"DVB-T", -1, -1)), E_INVALIDARG);
    struct Case {
        int32_t frequency;
        bool locked;
    } cases[] = {{506000, true}, {514000, false}, {522000, false}};
    // Tuning to a silent frequency is no error: the request is accepted and kept, and it is the
    // statistics that show that 514000 has no stream and 522000 no file.
    for (const auto& c : cases) {
        ASSERT_EQ(tuner.putTuneRequest(request(L"DVB-T", c.frequency, -1)), S_OK);
        const SignalStatistics stats = tuner.signalStatistics();
        EXPECT_EQ(stats.locked, c.locked) << c.frequency;
        EXPECT_EQ(stats.present, c.locked) << c.frequency;
        EXPECT_EQ(stats.strength, c.locked ? 100 : 0) << c.frequency;
        EXPECT_EQ(tuner.tuneRequest().locator.carrierFrequency, c.frequency);
    }
}

TEST_F(TunerFolder, SectionsOfTheChannelAreReadByPidAndTable)
{
    std::vector<uint8_t> pat;
    ASSERT_EQ(PsiSectionReader(folder + "/506000.ts").getSection(0x0000, 0x00, 5000, pat), S_OK);
    ASSERT_GE(pat.size(), 12u);
    // The 12-bit length in bytes 1 and 2 counts what follows byte 2, so 3 is added: a length of 13
    // means a section of 16 bytes.
    EXPECT_EQ(pat.size(), 3u + ((pat[1] & 0x0F) << 8 | pat[2]));
    EXPECT_EQ(pat[8] << 8 | pat[9], 17); // the service of the file
    std::vector<uint8_t> sdt;
    ASSERT_EQ(PsiSectionReader(folder + "/506000.ts").getSection(0x0011, 0x42, 5000, sdt), S_OK);
    EXPECT_NE(std::string(sdt.begin(), sdt.end()).find("Kiv One"), std::string::npos);

    // Absent tables, bytes that are not a stream, a cut file and no file give nothing.
    std::vector<uint8_t> none;
    // The result is E_FAIL and not kTimedOut, so a caller can tell a table that is not there from
    // a search cut short.
    EXPECT_EQ(PsiSectionReader(folder + "/506000.ts").getSection(0x0010, 0x40, 5000, none), E_FAIL);
    EXPECT_EQ(PsiSectionReader(folder + "/514000.ts").getSection(0x0000, 0x00, 5000, none), E_FAIL);
    EXPECT_EQ(PsiSectionReader(folder + "/missing.ts").getSection(0x0000, 0x00, 5000, none), E_FAIL);
    {
        std::ifstream in(source, std::ios::binary);
        std::vector<char> head(188 + 100);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // 100 bytes are less than one packet of 188. The temporary stream closes at the end of the
        // statement, before the reader opens the file.
        std::ofstream(folder + "/cut.ts", std::ios::binary).write(head.data(), 100);
    }
    EXPECT_EQ(PsiSectionReader(folder + "/cut.ts").getSection(0x0000, 0x00, 5000, none), E_FAIL);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(PsiSectionReader(folder + "/506000.ts").getSection(0x0011, 0x42, 0, none), kiv::capture::kTimedOut);
}

TEST_F(TunerFolder, ATuneFollowedByRunAnnouncesTheNewService)
{
    FilterGraph graph;
    auto tuner = std::make_shared<SimulatedBdaTuner>(L"Kiv DVB-T", folder);
    std::mutex lock;
    std::condition_variable heard;
    std::vector<std::wstring> events;
    // Called from the tuner's watcher thread, hence the lock. It refers to locals of the test, so
    // the graph must be stopped before they go.
    tuner->setEventSink([&](const std::wstring& event) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        heard.notify_all();
    });
    ASSERT_EQ(graph.addFilter(tuner, L"tuner"), S_OK);
    for (int32_t frequency : {514000, 506000}) {
        ASSERT_EQ(tuner->putTuneRequest(request(L"DVB-T", frequency, -1)), S_OK);
        ASSERT_EQ(graph.run(), S_OK);
        std::unique_lock<std::mutex> hold(lock);
        // For 514000 the wait is expected to run out, so it is short; for 506000 the 5 s are an
        // upper limit, as the first event ends the wait.
        heard.wait_for(hold, std::chrono::milliseconds(frequency == 506000 ? 5000 : 300), [&] { return !events.empty(); });
        // Let go before stop: the watcher needs this lock to deliver an event, and stop waits for
        // the watcher.
        hold.unlock();
        graph.stop();
        EXPECT_EQ(events.size(), frequency == 506000 ? 1u : 0u) << frequency;
    }
    EXPECT_EQ(events.front(), L"ServiceChanged");
    ASSERT_EQ(graph.run(), S_OK); // no tune since: no notice
    graph.stop();
    EXPECT_EQ(events.size(), 1u);
}

// The transport information filter hands its listeners the tuner's guide
// events by kind: the services of every tuned channel, and its programme
// guide where the channel carries the present and following events.
TEST_F(TunerFolder, GuideEventsReachTheListenersByKind)
{
    {
        // One present/following section (no events listed) in front of the
        // channel's own packets.
        std::vector<uint8_t> packet{0x47, 0x40 | (SimulatedBdaTuner::kEitPid >> 8), SimulatedBdaTuner::kEitPid & 0xFF,
                                    0x10, 0x00};
        // The 15 counts the bytes after it: 11 of header and 4 in the checksum's place, left zero.
        // The service number 0x0011 is the 17 that the channel's own table lists.
        const std::vector<uint8_t> section{SimulatedBdaTuner::kEitPresentFollowing, 0xF0, 15, 0x00, 0x11, 0xC1, 0, 1,
                                           0x10, 0x01, 0x21, 0x01, 0, SimulatedBdaTuner::kEitPresentFollowing,
                                           0, 0, 0, 0};
        packet.insert(packet.end(), section.begin(), section.end());
        // 5 bytes of packet header and pointer plus 18 of section make 23; 165 bytes of 0xFF fill
        // the packet, so the channel's packets behind it stay on 188-byte steps.
        packet.resize(188, 0xFF);
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(folder + "/522000.ts", std::ios::binary);
        out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
        out << in.rdbuf();
    }
    FilterGraph graph;
    auto tuner = std::make_shared<SimulatedBdaTuner>(L"Kiv DVB-T", folder);
    auto information = std::make_shared<TransportInformationFilter>();
    information->attach(*tuner);
    std::mutex lock;
    std::condition_variable heard;
    std::vector<GuideEvent> events;
    const uint32_t cookie = information->advise([&](GuideEvent event) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(event);
        heard.notify_all();
    });
    ASSERT_EQ(graph.addFilter(tuner, L"tuner"), S_OK);
    const struct {
        int32_t frequency;
        std::vector<GuideEvent> expected;
    } cases[] = {
        {522000, {GuideEvent::ServiceChanged, GuideEvent::GuideDataAcquired}},
        {506000, {GuideEvent::ServiceChanged}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        // Needs no lock: the watcher has not started yet or was joined by the last stop.
        events.clear();
        ASSERT_EQ(tuner->putTuneRequest(request(L"DVB-T", c.frequency, -1)), S_OK);
        ASSERT_EQ(graph.run(), S_OK);
        std::unique_lock<std::mutex> hold(lock);
        heard.wait_for(hold, std::chrono::seconds(5), [&] { return events.size() >= c.expected.size(); });
        hold.unlock();
        // stop joins the tuner's watcher: nothing is told after it.
        graph.stop();
        EXPECT_EQ(events, c.expected);
    }
    information->unadvise(cookie);
}

} // namespace
