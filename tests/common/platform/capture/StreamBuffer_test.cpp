/*
 * Runs a live channel through the stream buffer sink and checks what ends up on disk and what can
 * be played back. The tests write the settings to the registry key first, then build the graph
 * that hands this key to the sink, run it for a set time, and look at the ring, its files from
 * live-0.tmp up, and the stub live.sbe. A second graph can load the stub and play while the first
 * still writes. Stop ends the writing, and decompose then deletes the ring's files and the stub.
 */
#include "kiv/platform/capture/StreamBufferSource.h"

#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/NullRenderer.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "TempRoot.h"
#include "TimeShiftGraph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <thread>

using namespace kiv::capture;
using namespace timeshift;

namespace {

// Times count in steps of 100 ns.
constexpr int64_t kSecond = 10000000;

// -1 tells a missing file from an empty one. It also fails the checks for whole packets, as -1 %
// 188 is -1 while 0 % 188 is 0.
int64_t fileSize(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

/// Counts the samples of one kind and checks that their times rise.
class CountingRenderer : public BaseFilter {
public:
    CountingRenderer() : BaseFilter(L"counter") { addPin(L"In", PinDirection::Input); }
    HRESULT receive(Pin&, MediaSample& sample) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Equal times pass. One step back sticks: after 0, 400000, 200000 the flag stays false
        // whatever follows. The first sample is compared with -1.
        rising = rising && sample.start >= last;
        last = sample.start;
        if (first < 0)
            first = sample.start;
        ++count;
        return S_OK;
    }
    int samples()
    {
        std::lock_guard<std::mutex> hold(lock);
        return count;
    }
    std::mutex lock;
    int count{0};
    int64_t first{-1}, last{-1};
    bool rising{true};
};

struct Playback {
    FilterGraph graph;
    std::shared_ptr<StreamBufferSource> source = std::make_shared<StreamBufferSource>();
    std::shared_ptr<CountingRenderer> video = std::make_shared<CountingRenderer>();
    std::shared_ptr<NullRenderer> audio = std::make_shared<NullRenderer>();

    HRESULT load(const std::string& stub)
    {
        // Load comes before the connections because the types that the pins offer describe the
        // loaded buffer. On failure the graph is left empty. Widening byte by byte suits ASCII
        // paths.
        const HRESULT hr = source->Load(std::wstring(stub.begin(), stub.end()));
        if (FAILED(hr))
            return hr;
        graph.addFilter(source, L"");
        graph.addFilter(video, L"");
        graph.addFilter(audio, L"");
        EXPECT_EQ(graph.connect(source->videoPin(), video->pins()[0]), S_OK);
        EXPECT_EQ(graph.connect(source->audioPin(), audio->pins()[0]), S_OK);
        return S_OK;
    }
    // Stops the graph while its filters still exist, also when an ASSERT leaves the test early.
    ~Playback() { graph.stop(); }
};

std::string channel(int seconds)
{
    return capturetest::channelFile(capturetest::Container::TransportStream, seconds);
}

} // namespace

TEST(StreamBuffer, RingKeepsItsFilesWholeAndItsSpanWithinTheSettings)
{
    const std::string file = channel(20);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    // Each run lasts the ring's full time plus 1.5 s, such as 4500 ms for 3 x 1 s, so that the
    // first file has been overwritten; the channel of 20 s outlasts them all.
    const struct {
        uint32_t count, seconds;
        int runMs;
    } cases[] = {{2, 1, 3500}, {3, 1, 4500}, {2, 2, 5500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.seconds) + " s");
        TempRoot root;
        setDword("BackingFileCount", c.count);
        setDword("BackingFileSeconds", c.seconds);
        setString("Directory", root.path());
        TimeShiftGraph g(file, root.path() + "/live.sbe");
        ASSERT_EQ(g.graph.run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.runMs));
        auto ring = g.sink->ring();
        ASSERT_TRUE(ring);
        int64_t earliest = 0, latest = 0;
        ASSERT_TRUE(ring->available(earliest, latest));
        g.graph.stop();
        // The ring has wrapped: it holds at least all but one file's time,
        // never more than its files plus a group of pictures.
        EXPECT_GT(earliest, 0);
        // For 2 files of 2 s the span must lie between 2 s and 5 s.
        EXPECT_GE(latest - earliest, (c.count - 1) * c.seconds * kSecond);
        EXPECT_LE(latest - earliest, (c.count * c.seconds + 1) * kSecond);
        for (uint32_t n = 0; n < c.count; ++n) {
            const std::string path = root.path() + "/live-" + std::to_string(n) + ".tmp";
            SCOPED_TRACE(path);
            const int64_t size = fileSize(path);
            EXPECT_GT(size, 0);
            EXPECT_EQ(size % 188, 0);
            EXPECT_EQ(probeCodecs(path), "mpeg2video,mp2"); // each file plays on its own
        }
        EXPECT_EQ(fileSize(root.path() + "/live-" + std::to_string(c.count) + ".tmp"), -1);
        EXPECT_EQ(g.sink->decompose(), S_OK);
        EXPECT_EQ(fileSize(root.path() + "/live-0.tmp"), -1);
        EXPECT_EQ(fileSize(root.path() + "/live.sbe"), -1);
    }
}

TEST(StreamBuffer, SettingsOutOfRangeGetTheirDefaults)
{
    TempRoot root;
    // 2 to 100 files and 1 to 3600 seconds are accepted, both ends included. A value outside is
    // replaced by the default, 6 or 300, not by the nearest limit: 101 files become 6, not 100.
    const struct {
        uint32_t count, seconds;
        uint32_t wantCount, wantSeconds;
    } cases[] = {{1, 0, 6, 300}, {101, 3601, 6, 300}, {2, 1, 2, 1}, {100, 3600, 100, 3600}};
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::create(kiv::platform::Hive::CurrentUser, kKey, key));
    for (const auto& c : cases) {
        setDword("BackingFileCount", c.count);
        setDword("BackingFileSeconds", c.seconds);
        // A relative folder is not used either: the directory read back is a default one, which
        // contains /TempSBE.
        setString("Directory", "relative/folder");
        const StreamBufferSettings s = StreamBufferSettings::read(&key);
        EXPECT_EQ(s.backingFileCount, c.wantCount);
        EXPECT_EQ(s.backingFileSeconds, c.wantSeconds);
        EXPECT_NE(s.directory.find("/TempSBE"), std::string::npos) << s.directory;
    }
}

TEST(StreamBuffer, SourceSeeksClampsPausesAndLoadsOnlyLiveStubs)
{
    const std::string file = channel(20);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    setDword("BackingFileCount", 2);
    setDword("BackingFileSeconds", 1);
    setString("Directory", root.path());
    const std::string stub = root.path() + "/live.sbe";
    std::ofstream(root.path() + "/other.txt") << "not a stub\n";
    {
        StreamBufferSource source;
        for (const std::string& bad : {root.path() + "/missing.sbe", root.path() + "/other.txt"})
            EXPECT_EQ(source.Load(std::wstring(bad.begin(), bad.end())), E_FAIL) << bad;
    }
    TimeShiftGraph g(file, stub);
    ASSERT_EQ(g.graph.run(), S_OK);
    // 1.5 s into a ring of 2 s no file has been reused, so the earliest time stays put for the
    // comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Playback p;
    ASSERT_EQ(p.load(stub), S_OK);
    // The pins describe the buffer: MPEG-2 with its sequence header, and a wave format.
    const auto videoTypes = p.source->mediaTypes(*p.source->videoPin());
    ASSERT_EQ(videoTypes.size(), 1u);
    EXPECT_EQ(videoTypes[0].formatType, guids::kFormatMpeg2Video);
    Mpeg2VideoInfo video;
    ASSERT_TRUE(Mpeg2VideoInfo::fromBytes(videoTypes[0].format, video));
    EXPECT_EQ(video.header.bitmap.width, 720);
    EXPECT_EQ(video.header.bitmap.height, 480);
    // 4 bytes of start code, 00 00 01 B3, and at least 8 bytes of header fields.
    ASSERT_GE(video.sequenceHeader.size(), 12u);
    EXPECT_EQ(video.sequenceHeader[3], 0xB3);
    const auto audioTypes = p.source->mediaTypes(*p.source->audioPin());
    ASSERT_EQ(audioTypes.size(), 1u);
    EXPECT_EQ(audioTypes[0].subtype, guids::kSubMpeg1Payload);
    EXPECT_EQ(audioTypes[0].formatType, guids::kFormatWaveFormatEx);
    int64_t earliest = 0, latest = 0, position = 0;
    ASSERT_EQ(p.source->GetAvailable(earliest, latest), S_OK);
    EXPECT_EQ(p.source->SetPositions(-1), E_INVALIDARG);
    // Out of the ring: clamped to the first or the last key frame.
    ASSERT_EQ(p.source->SetPositions(latest + 100 * kSecond), S_OK);
    ASSERT_EQ(p.source->GetCurrentPosition(position), S_OK);
    EXPECT_LE(position, latest);
    EXPECT_GE(position, latest - kSecond);
    ASSERT_EQ(p.source->SetPositions(0), S_OK);
    ASSERT_EQ(p.source->GetCurrentPosition(position), S_OK);
    EXPECT_EQ(position, earliest);

    ASSERT_EQ(p.graph.run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_GT(p.video->samples(), 0);
    // A pause longer than the ring: the play resumes at its earliest time.
    ASSERT_EQ(p.graph.pause(), S_OK);
    int64_t paused = 0;
    p.source->GetCurrentPosition(paused);
    // 2.5 s exceed the ring's 2 s, so the paused position is overwritten meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int before = p.video->samples();
    ASSERT_EQ(p.graph.run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_GT(p.video->samples(), before);
    ASSERT_EQ(p.source->GetAvailable(earliest, latest), S_OK);
    p.source->GetCurrentPosition(position);
    // Playing for 800 ms from the paused position would gain about 0.8 s; more than 1 s shows the
    // jump.
    EXPECT_GT(position, paused + kSecond);
    {
        // The block releases the lock before the graph is stopped, since receive takes the same
        // lock.
        std::lock_guard<std::mutex> hold(p.video->lock);
        EXPECT_TRUE(p.video->rising);
    }
    p.graph.stop();
    {
        // Without a position the play starts live and then waits for the
        // writer: about 25 pictures a second, never a burst or an end.
        Playback live;
        ASSERT_EQ(live.load(stub), S_OK);
        ASSERT_EQ(live.graph.run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const int pictures = live.video->samples();
        // Two seconds at 25 pictures make 50; the limits leave room for the start at a key frame
        // and for timing.
        EXPECT_GE(pictures, 25);
        EXPECT_LE(pictures, 65);
    }
    g.graph.stop();
    // The stub of a stopped sink attaches nothing.
    StreamBufferSource late;
    EXPECT_EQ(late.Load(std::wstring(stub.begin(), stub.end())), E_FAIL);
    struct stat info {};
    // The stub is still on disk, as stop without decompose leaves it, so the failed Load does not
    // come from a missing file. The mode lets the owner alone read and write it.
    ASSERT_EQ(stat(stub.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(StreamBuffer, RecordingStartsAtAKeyFrameAndStopsOnRequestOrAWriteError)
{
    const std::string file = channel(20);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    setDword("BackingFileCount", 3);
    setDword("BackingFileSeconds", 1);
    setString("Directory", root.path());
    TimeShiftGraph g(file, root.path() + "/live.sbe");
    std::shared_ptr<ContentRecorder> early;
    EXPECT_EQ(g.sink->get_ContentRecorder(L"/x.ts", early), E_UNEXPECTED); // not running yet
    ASSERT_EQ(g.graph.run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string recording = root.path() + "/show.ts";
    std::shared_ptr<ContentRecorder> recorder, full;
    ASSERT_EQ(g.sink->get_ContentRecorder(std::wstring(recording.begin(), recording.end()), recorder), S_OK);
    ASSERT_EQ(recorder->put_StartTime(0), S_OK);
    // Opening this device succeeds and the writes fail, so the error shows up as a recording that
    // has stopped, while the other recorder goes on.
    ASSERT_EQ(g.sink->get_ContentRecorder(L"/dev/full", full), S_OK); // every write fails: no space
    ASSERT_EQ(full->put_StartTime(0), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    bool stopped = false;
    EXPECT_EQ(recorder->get_RecordingStopped(stopped), S_OK);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(full->get_RecordingStopped(stopped), S_OK);
    EXPECT_TRUE(stopped);
    // Stopping takes effect at once: the size read below, with the graph still running, must be
    // the same after stop and decompose.
    EXPECT_EQ(recorder->put_StopTime(0), S_OK);
    EXPECT_EQ(recorder->get_RecordingStopped(stopped), S_OK);
    EXPECT_TRUE(stopped);
    const int64_t size = fileSize(recording);
    EXPECT_GT(size, 100000);
    EXPECT_EQ(size % 188, 0);
    EXPECT_EQ(probeCodecs(recording), "mpeg2video,mp2");
    g.graph.stop();
    EXPECT_EQ(g.sink->decompose(), S_OK);
    EXPECT_EQ(fileSize(recording), size); // recordings stay
}

TEST(StreamBuffer, RunFailsOnAFolderItCannotWriteAndStopsWholeOnAFullDisk)
{
    const std::string file = channel(20);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    setDword("BackingFileCount", 2);
    // 60 s per file keep the whole run in live-0.tmp, so the size limit is met inside one file.
    setDword("BackingFileSeconds", 60);
    setString("Directory", root.path() + "/missing/folder");
    {
        TimeShiftGraph g(file, root.path() + "/live.sbe");
        EXPECT_LT(g.graph.run(), 0);
    }
    // A file size limit stands for a full disk: writes past it fail.
    setString("Directory", root.path());
    TimeShiftGraph g(file, root.path() + "/live.sbe");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process; once the signal is ignored, the write fails
    // with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // Copying old keeps the hard limit, so that the soft one can be raised again afterwards.
    // 300000 bytes hold 1595 whole packets, 299860 bytes, and a part of the next, which must not
    // stay in the file.
    struct rlimit small = old;
    small.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(g.graph.run(), S_OK);
    std::shared_ptr<ContentRecorder> recorder;
    const std::string recording = root.path() + "/show.ts";
    ASSERT_EQ(g.sink->get_ContentRecorder(std::wstring(recording.begin(), recording.end()), recorder), S_OK);
    ASSERT_EQ(recorder->put_StartTime(0), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Read before stop, so that both flags reflect the failed writes and not the stop.
    auto ring = g.sink->ring();
    const bool ended = ring && ring->ended();
    bool stopped = false;
    recorder->get_RecordingStopped(stopped);
    g.graph.stop();
    // The limit holds for the whole process and would reach the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(fileSize(recording) % 188, 0);
    const int64_t size = fileSize(root.path() + "/live-0.tmp");
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 300000);
    EXPECT_EQ(size % 188, 0);
}

TEST(StreamBuffer, BadChannelFilesLeaveTheRingValid)
{
    const std::string good = channel(20);
    if (good.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    const std::string garbage = root.path() + "/garbage.ts", cut = root.path() + "/cut.ts",
                      silent = root.path() + "/silent.ts";
    // G is 0x47, the sync byte of a transport stream, so each offset looks like the start of a
    // packet and yet no sample may come out.
    std::ofstream(garbage) << std::string(100000, 'G');
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 188 * 2000 + 77); // ends mid-packet
    }
    const bool madeSilent = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x480:rate=25 -t 3 "
                                         "-c:v mpeg2video -f mpegts '" + silent + "' >/dev/null 2>&1")
                                            .c_str()) == 0;
    ASSERT_TRUE(madeSilent);
    const struct {
        std::string file;
        bool samples;
    } cases[] = {{root.path() + "/missing.ts", false}, {garbage, false}, {cut, true}, {silent, true}};
    setDword("BackingFileCount", 2);
    setDword("BackingFileSeconds", 1);
    setString("Directory", root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TimeShiftGraph g(c.file, root.path() + "/live.sbe");
        ASSERT_EQ(g.graph.run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        int64_t earliest = 0, latest = 0;
        auto ring = g.sink->ring();
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->available(earliest, latest), c.samples);
        const auto begin = std::chrono::steady_clock::now();
        g.graph.stop();
        // Stop must return in time even when the channel had nothing to deliver.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        // Both files must exist even if nothing was written: a size of 0 passes, -1 does not.
        for (uint32_t n = 0; n < 2; ++n)
            EXPECT_EQ(fileSize(ring->filePath(n)) % 188, 0);
        if (c.samples) {
            // Looks for the video codec alone, because the silent file has no sound to list.
            EXPECT_NE(probeCodecs(ring->filePath(0)).find("mpeg2video"), std::string::npos);
        }
        // The next case uses the same names, so this one clears its ring away.
        EXPECT_EQ(g.sink->decompose(), S_OK);
    }
}
