/*
 * Drives FFMpegDecoderCore through its three ways in: a path or URL, read and seek callbacks, and
 * single packets with input and requested descriptions. Clips come from codectest::Media, where an
 * empty path means that the clip could not be made. The first two ways are read with next(), which
 * decodeAll() repeats and sums up; the packet way calls decodeSamplePacket() directly. Seek
 * positions and the length of a medium are in milliseconds, while frame times come out in
 * microseconds.
 */
#include "kiv/codecplugins/FFMpegDecoderCore.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/SimpleSamplePacket.h"

#include "CiSkip.h"
#include "CodecTestSupport.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using kiv::codecplugins::FFMpegDecoderCore;
using kiv::streamer::AUDIO;
using kiv::streamer::PACKETTYPE;
using kiv::streamer::VIDEO;

namespace {

// Widens without decoding: each byte becomes one wide character, which suits ASCII names.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The do-while makes the macro one statement, so it can be followed by a semicolon like a function
// call. Use it before the path is opened or put into a command.
#define NEED_MEDIA(path)                                              \
    do {                                                              \
        if ((path).empty())                                           \
            KIV_SKIP_OR_FAIL("the ffmpeg program cannot make media"); \
    } while (0)

// A copy of one output of the core, which stays valid after the core's array is freed. time and
// duration are in microseconds.
struct Frame {
    PACKETTYPE type;
    std::vector<uint8_t> bytes;
    uint64_t time;
    uint64_t duration;
    bool key;
};

/// The next frame, or false at the end.
bool next(FFMpegDecoderCore& core, Frame& frame)
{
    uint8_t* data = nullptr;
    unsigned size = 0;
    void* context = nullptr;
    frame.key = false;
    // When the core gives nothing, frame.bytes still holds the frame before, so callers must go by
    // the result and not by the content.
    if (!core.decodeFromMedium(frame.type, data, size, frame.time, frame.duration, context, frame.key))
        return false;
    frame.bytes.assign(data, data + size);
    // The core hands its array over to the caller, who must free it with delete[]. The copy above
    // has to come first.
    delete[] data;
    return true;
}

struct Totals {
    int videoFrames = 0;
    std::size_t audioBytes = 0;
    std::size_t firstVideoSize = 0;
    uint64_t lastVideoUs = 0;
    // Starts at the largest value, so that the first picture lowers it. A medium without video
    // leaves both limits at their start values.
    uint64_t firstVideoUs = UINT64_MAX;
    bool emptyFrame = false;
    std::vector<int16_t> firstAudio;
};

// limit stops a core that never reports its end, so that such an error shows as wrong counts and
// not as a hang.
Totals decodeAll(FFMpegDecoderCore& core, int limit = 5000)
{
    Totals t;
    Frame f;
    // The limit is tested before next(); the other way round, one more frame would be taken from
    // the core and lost.
    for (int i = 0; i < limit && next(core, f); ++i) {
        if (f.bytes.empty())
            t.emptyFrame = true;
        if (f.type == VIDEO) {
            if (t.videoFrames++ == 0)
                t.firstVideoSize = f.bytes.size();
            t.lastVideoUs = std::max(t.lastVideoUs, f.time);
            t.firstVideoUs = std::min(t.firstVideoUs, f.time);
        } else if (f.type == AUDIO) {
            t.audioBytes += f.bytes.size();
            // Keeps only the start of the sound. The test comes before a whole frame is added, so
            // the store may end somewhat above 132300 samples, which is 1.5 seconds of stereo at
            // 44100 Hz.
            if (t.firstAudio.size() < 3 * 44100) {
                const auto* s = reinterpret_cast<const int16_t*>(f.bytes.data());
                t.firstAudio.insert(t.firstAudio.end(), s, s + f.bytes.size() / 2);
            }
        }
    }
    return t;
}

/// A byte source over a file for the callback form.
struct FileSource {
    std::string bytes;
    std::size_t at = 0;
    // When false, the question for the size is answered with -1, as by a source of unknown length.
    bool sizeKnown = true;
    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<FileSource*>(opaque);
        // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0. Before the end a
        // short count is allowed, so the last read gives just what is left.
        if (self->at >= self->bytes.size())
            return AVERROR_EOF;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), self->bytes.size() - self->at);
        std::memcpy(buffer, self->bytes.data() + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<FileSource*>(opaque);
        // AVSEEK_SIZE asks for the length and must not move the position, so it is dealt with
        // before any arithmetic.
        if (whence & AVSEEK_SIZE)
            return self->sizeKnown ? static_cast<int64_t>(self->bytes.size()) : -1;
        // AVSEEK_FORCE is an extra bit on whence; left in, the comparisons with SEEK_CUR and
        // SEEK_END would fail.
        whence &= ~AVSEEK_FORCE;
        int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(self->at)
                                          : whence == SEEK_END ? static_cast<int64_t>(self->bytes.size()) : 0;
        // The end itself is a valid target: with 100 bytes, position 100 is taken and the next
        // read reports the end, while 101 is refused and leaves the position alone.
        if (base + offset < 0 || base + offset > static_cast<int64_t>(self->bytes.size()))
            return -1;
        self->at = static_cast<std::size_t>(base + offset);
        return static_cast<int64_t>(self->at);
    }
};

} // namespace

TEST(FFMpegDecoderCore, OpensAndDecodesEachContainer)
{
    struct Row {
        const char* name;
        std::string path;
        bool video;
        int rate, channels;
    };
    const Row rows[] = {
        {"mp4 h264+aac", codectest::Media::mp4(), true, 44100, 2},
        {"mkv mpeg4+mp3", codectest::Media::mkv(), true, 44100, 1},
        {"flac", codectest::Media::flac(), false, 44100, 1},
        {"mp3", codectest::Media::mp3(), false, 44100, 2},
        {"mpegts mpeg2+mp2", codectest::Media::ts(), true, 44100, 1},
        {"avi two audio tracks", codectest::Media::aviTwoAudio(), true, 44100, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NEED_MEDIA(row.path);
        FFMpegDecoderCore core;
        ASSERT_EQ(core.init(wide(row.path), L"x"), 0);
        EXPECT_NEAR(static_cast<double>(core.durationMs), 2000.0, 80.0);
        EXPECT_EQ(core.sampleRate(), row.rate);
        EXPECT_EQ(core.channels(), row.channels);
        kiv::streamer::MediumDescriptionInternal medium;
        EXPECT_EQ(core.getMediumDescription(&medium), 0);
        EXPECT_GT(medium.getSize(), 0u);
        const Totals t = decodeAll(core);
        EXPECT_FALSE(t.emptyFrame);
        // Two seconds of S16 samples, give or take the codec's priming.
        const double seconds = static_cast<double>(t.audioBytes) / (row.rate * row.channels * 2);
        // For the stereo MP4 a second is 44100 * 2 * 2 = 176400 bytes, so about 352800 bytes are
        // expected.
        EXPECT_NEAR(seconds, 2.0, 0.1);
        // A 320x240 picture takes 115200 bytes as planar 4:2:0 and 153600 as packed 4:2:2, so its
        // size tells which layout came out.
        if (row.video) {
            EXPECT_EQ(core.outputWidth(), 320);
            EXPECT_EQ(core.outputHeight(), 240);
            EXPECT_DOUBLE_EQ(core.frameRate(), 25.0);
            // Planar 4:2:0 stays so (all of these but the 4:2:2 MJPEG), the rest is packed YUYV 4:2:2.
            EXPECT_EQ(t.firstVideoSize, std::string(row.name).find("avi") == 0 ? 320u * 240u * 2u : 320u * 240u * 3u / 2u);
            // Two seconds at 25 pictures a second are 50, and the last one starts 49 * 40000 =
            // 1960000 microseconds after the first. The difference is compared because the times
            // of a container need not start at 0.
            EXPECT_NEAR(t.videoFrames, 50, 1);
            EXPECT_NEAR(static_cast<double>(t.lastVideoUs - t.firstVideoUs), 1960000.0, 40000.0);
        } else {
            EXPECT_EQ(t.videoFrames, 0);
        }
    }
}

TEST(FFMpegDecoderCore, SamplesLeaveAsInterleavedSigned16)
{
    // AAC decodes to planar float; fed on as 16-bit integers it would be noise.
    const std::string path = codectest::Media::mp4();
    NEED_MEDIA(path);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(path), L""), 0);
    const Totals t = decodeAll(core);
    // Enough for the loop below, which skips 4096 values and then covers 88200, one second of
    // stereo.
    ASSERT_GE(t.firstAudio.size(), 2u * 44100u + 4096u);
    // One second of the 440 Hz tone: the left channel crosses zero about 880
    // times, and both channels carry the same signal.
    int crossings = 0;
    int maxDiff = 0;
    // Steps by a left and right pair, so i and i + 2 are neighbours in the same channel. The first
    // 2048 pairs are left out, where the codec may still be starting up. The test of i + 3 keeps
    // the whole next pair in range.
    for (std::size_t i = 2 * 2048; i + 3 < 2 * 2048 + 2 * 44100 && i + 3 < t.firstAudio.size(); i += 2) {
        if ((t.firstAudio[i] < 0) != (t.firstAudio[i + 2] < 0))
            ++crossings;
        maxDiff = std::max(maxDiff, std::abs(t.firstAudio[i] - t.firstAudio[i + 1]));
    }
    // The sign changes twice in each cycle, and 440 cycles make 880. Samples read in the wrong
    // format would give a very different count.
    EXPECT_NEAR(crossings, 880, 40);
    EXPECT_LT(maxDiff, 64);
}

TEST(FFMpegDecoderCore, ChoosesTheFirstValidAudioOfAnAvi)
{
    const std::string path = codectest::Media::aviTwoAudio();
    NEED_MEDIA(path);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(path), L""), 0);
    // The first audio track has index 1, so the index runs over all streams of the file and not
    // over the audio alone.
    EXPECT_EQ(core.audioIndex(), 1);
    EXPECT_EQ(core.sampleRate(), 44100); // not the 48 kHz second track
}

TEST(FFMpegDecoderCore, FrameRateRules)
{
    struct Row {
        int num, den, tbNum, tbDen;
        double want;
    };
    // A plausible rate wins even over a time base: 30000/1001 stays although 1/50 is given. 90000
    // is not taken as a picture rate; the time base 1/50 then means 50 ticks a second, halved to
    // 25. With nothing usable the answer is 30.
    const Row rows[] = {{25, 1, 0, 0, 25.0}, {90000, 1, 1, 50, 25.0}, {90000, 1, 0, 0, 30.0},
                        {0, 0, 0, 0, 30.0},  {30000, 1001, 1, 50, 30000.0 / 1001}};
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(FFMpegDecoderCore::chooseFrameRate(r.num, r.den, r.tbNum, r.tbDen), r.want)
            << r.num << "/" << r.den;
}

TEST(FFMpegDecoderCore, BadFilesFailToOpen)
{
    const std::string mp4 = codectest::Media::mp4();
    NEED_MEDIA(mp4);
    const std::string folder = codectest::Media::folder();
    std::ifstream in(mp4, std::ios::binary);
    // The extra parentheses round the first iterator keep this line from being read as a function
    // declaration.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"empty.mp4", ""},
        {"truncated.mp4", whole.substr(0, whole.size() / 3)},
        {"garbage.mp4", std::string(4096, '\x5a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder + "/" + row.name;
        codectest::writeFile(path, row.bytes);
        FFMpegDecoderCore core;
        const int result = core.init(wide(path), L"");
        // A failed init() must leave an object that still answers: the calls below to seek,
        // describe and decode report failure, and asking for the position has only to return.
        EXPECT_NE(result, 0);
        uint64_t ms = 0;
        EXPECT_FALSE(core.setPosition(0));
        kiv::streamer::MediumDescriptionInternal medium;
        EXPECT_EQ(core.getMediumDescription(&medium), -1);
        Frame f;
        EXPECT_FALSE(next(core, f));
        core.getPosition(ms);
    }
}

// Three WAV files from the same helper. Those with 20 and 0 channels are refused; the one with 2
// opens, which shows that the refusals come from the count and not from the way the files are
// made.
TEST(FFMpegDecoderCore, AudioWithTooManyOrNoChannelsIsNotChosen)
{
    NEED_MEDIA(codectest::Media::folder());
    const std::string folder = codectest::Media::folder();
    {
        codectest::LogCapture log;
        FFMpegDecoderCore core;
        EXPECT_EQ(core.init(wide(codectest::wavWithChannels(folder + "/c20.wav", 20)), L""),
                  E_FAIL);
        core.close();
        EXPECT_NE(log.text().find("invalid channels value 20"), std::string::npos);
    }
    FFMpegDecoderCore zero;
    EXPECT_NE(zero.init(wide(codectest::wavWithChannels(folder + "/c0.wav", 0)), L""), 0);
    FFMpegDecoderCore two;
    EXPECT_EQ(two.init(wide(codectest::wavWithChannels(folder + "/c2.wav", 2)), L""), 0);
    EXPECT_EQ(two.channels(), 2);
}

// A damaged stretch may cost some pictures but not the rest of the file. The XOR value is not
// zero, so each byte it touches really changes, and the length of the file stays the same.
TEST(FFMpegDecoderCore, CorruptPacketMidFileIsSkipped)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    std::ifstream in(ts, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Garble the payload of some packets in the middle (sync bytes stay).
    for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 188 * 20; at += 188)
        for (std::size_t i = 8; i < 188 && at + i < bytes.size(); i += 3)
            bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5d);
    const std::string path = codectest::Media::folder() + "/corrupt.ts";
    codectest::writeFile(path, bytes);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(path), L""), 0);
    const Totals t = decodeAll(core);
    // The damage covers 20 strides of 188 bytes, 3760 in all. That may spoil some of the 50
    // pictures, so the count is only a lower limit.
    EXPECT_GT(t.videoFrames, 35);
    EXPECT_GT(t.lastVideoUs, 1700000u); // decoding went on past the damage
}

// Each row must be turned away because of its scheme and not just fail to open, so the log is
// searched for the name of the refused protocol.
TEST(FFMpegDecoderCore, RefusedProtocolsAndNames)
{
    const std::string mp4 = codectest::Media::mp4();
    NEED_MEDIA(mp4);
    struct Row {
        std::string url;
        const char* scheme;
    };
    // A scheme need not end at a colon: for subfile it ends at the first comma, where its options
    // begin.
    const Row rows[] = {
        {"concat:" + mp4 + "|" + mp4, "concat"},
        {"subfile,,start,0,end,0,,:" + mp4, "subfile"},
        {"data:video/mp4;base64,AAAA", "data"},
        {"pipe:0", "pipe"},
        {"ftp://127.0.0.1/x.mp4", "ftp"},
        {"gopher://127.0.0.1/x", "gopher"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        codectest::LogCapture log;
        FFMpegDecoderCore core;
        EXPECT_LT(core.init(wide(row.url), L""), 0);
        core.close();
        const std::string text = log.text();
        EXPECT_NE(text.find(std::string("protocol \"") + row.scheme + "\" refused"), std::string::npos) << text;
    }
    // A ':' in a local name is not a scheme; file:// and file: name files too.
    const std::string colon = codectest::Media::folder() + "/odd:name.mp4";
    // The name gets a copy of a clip that opens under its usual path, so that the result hinges on
    // the colon alone.
    std::ifstream src(mp4, std::ios::binary);
    codectest::writeFile(colon, std::string((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>()));
    for (const std::string& url : {colon, "file://" + mp4, "file:" + mp4}) {
        FFMpegDecoderCore core;
        EXPECT_EQ(core.init(wide(url), L""), 0) << url;
    }
}

// The playlists name a clip that the core opens when given directly, so a failure here comes from
// the nested open and not from a bad target.
TEST(FFMpegDecoderCore, PlaylistsCannotReachLocalFiles)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    const std::string folder = codectest::Media::folder();
    const std::string hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile:" + ts +
                            "\n#EXT-X-ENDLIST\n";
    codectest::writeFile(folder + "/list.m3u8", hls);
    codectest::writeFile(folder + "/list.ffconcat", "ffconcat version 1.0\nfile " + ts + "\n");
    for (const char* name : {"list.m3u8", "list.ffconcat"}) {
        FFMpegDecoderCore core;
        EXPECT_NE(core.init(wide(folder + "/" + name), L""), 0) << name;
    }
    // The byte-stream form: a playlist among a demuxer's bytes opens nothing.
    FileSource source{hls};
    codectest::LogCapture log;
    FFMpegDecoderCore core;
    // The format is named as hls, so the bytes are taken as a playlist although the URL gives no
    // hint of it. The failure alone could have other causes; the log shows that the nested file
    // was the reason.
    EXPECT_NE(core.initWithTransportStream("bytestream://demux", "hls", &FileSource::read, nullptr, &source), 0);
    core.close();
    EXPECT_NE(log.text().find("nested open of file:"), std::string::npos);
}

TEST(FFMpegDecoderCore, ByteStreamFormFallsBackToMpegts)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    std::ifstream in(ts, std::ios::binary);
    FileSource source{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    FFMpegDecoderCore core;
    // An unknown format name must not make this fail: the bytes are then read as an MPEG transport
    // stream.
    ASSERT_EQ(core.initWithTransportStream("bytestream://x", "no-such-format", &FileSource::read, nullptr, &source), 0);
    EXPECT_FALSE(core.isSeekable());
    // Without a seek callback the stream cannot be positioned.
    EXPECT_FALSE(core.setPosition(1000));
    const Totals t = decodeAll(core);
    EXPECT_GT(t.videoFrames, 40);
    // Mono at 44100 Hz gives 88200 bytes a second, about 176400 for the clip, so this asks for
    // more than half of it.
    EXPECT_GT(t.audioBytes, 100000u);
}

TEST(FFMpegDecoderCore, SeeksByTimeAndClamps)
{
    const std::string mp4 = codectest::Media::mp4();
    NEED_MEDIA(mp4);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(mp4), L""), 0);
    ASSERT_TRUE(core.setPosition(1000));
    EXPECT_EQ(core.seekTargetUs(), 1000000u);
    Frame f;
    int video = 0;
    for (int i = 0; i < 400 && next(core, f); ++i) {
        EXPECT_GE(f.time, 1000000u) << "frames before the target are dropped";
        // video++ runs only for video frames, so it counts the pictures and also picks out the
        // first one, which must lie within 100 ms of the target.
        if (f.type == VIDEO && video++ == 0) {
            EXPECT_LT(f.time, 1100000u);
        }
    }
    EXPECT_NEAR(video, 25, 2);
    // Past the end is the end; where even that cannot be sought, the seek
    // fails and the state stays.
    if (core.setPosition(3600000))
        EXPECT_EQ(core.seekTargetUs(), static_cast<uint64_t>(core.durationMs) * 1000);
    else
        EXPECT_EQ(core.seekTargetUs(), 1000000u);
}

TEST(FFMpegDecoderCore, ByteSeekWithoutSizeFallsBackToTime)
{
    const std::string mp3 = codectest::Media::mp3();
    NEED_MEDIA(mp3);
    std::ifstream in(mp3, std::ios::binary);
    FileSource source{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    // Has to be set before the core starts to read, since the size may be asked for while the
    // stream is opened.
    source.sizeKnown = false;
    codectest::LogCapture log;
    FFMpegDecoderCore core;
    ASSERT_EQ(core.initWithTransportStream("bytestream://x", "mp3", &FileSource::read, &FileSource::seek, &source), 0);
    EXPECT_TRUE(core.isByteSeek());
    // A byte seek needs the size to turn a time into an offset. With the size unknown the core
    // must seek by time instead and still drop what lies before the target.
    EXPECT_TRUE(core.setPosition(1000));
    Frame f;
    ASSERT_TRUE(next(core, f));
    EXPECT_GE(f.time, 1000000u);
    core.close();
    const std::string text = log.text();
    // -1 is the answer for an unknown size and must not end up as a byte position.
    EXPECT_EQ(text.find("bytepos = -1"), std::string::npos);
}

// Position 0 is treated as 1 ms, so the offset is the size divided by the length in milliseconds:
// a file of 32000 bytes and 2000 ms would give 16.
TEST(FFMpegDecoderCore, ByteSeekToTheStartTakesOneMillisecond)
{
    const std::string mp3 = codectest::Media::mp3();
    NEED_MEDIA(mp3);
    std::ifstream in(mp3, std::ios::binary);
    FileSource source{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
    codectest::LogCapture log;
    FFMpegDecoderCore core;
    ASSERT_EQ(core.initWithTransportStream("bytestream://x", "mp3", &FileSource::read, &FileSource::seek, &source), 0);
    // The length is the divisor below, so a medium without one must end the test here.
    ASSERT_GT(core.durationMs, 0);
    EXPECT_TRUE(core.setPosition(0));
    const long long expected = static_cast<long long>(source.bytes.size()) / core.durationMs;
    core.close();
    // The comma closes the number, so that an expected 16 is not found in 160.
    EXPECT_NE(log.text().find("bytepos = " + std::to_string(expected) + ","), std::string::npos);
}

// Two cores read the same file at once. Closing one must release only what is its own, or the
// other would lose pictures.
TEST(FFMpegDecoderCore, ClosingOneCoreLeavesOthersReading)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    FFMpegDecoderCore first;
    FFMpegDecoderCore second;
    ASSERT_EQ(first.init(wide(ts), L""), 0);
    ASSERT_EQ(second.init(wide(ts), L""), 0);
    first.close();
    const Totals t = decodeAll(second);
    EXPECT_NEAR(t.videoFrames, 50, 1);
}

TEST(FFMpegDecoderCore, FlushDropsFramesOutsideTheSeekWindow)
{
    const std::string mp4 = codectest::Media::mp4();
    NEED_MEDIA(mp4);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(mp4), L""), 0);
    // The input stays at 0 s while the owner claims 1.5 s: frames before it go.
    core.flush(1500);
    Frame f;
    ASSERT_TRUE(next(core, f));
    // Decoding still begins at the start of the clip; what comes out earlier than this is thrown
    // away inside the core, so the first frame seen here is already late enough.
    EXPECT_GE(f.time, 1500000u);
}

TEST(FFMpegDecoderCore, PassThroughSendsTheVideoHeaderOnce)
{
    const std::string mkv = codectest::Media::mkv();
    NEED_MEDIA(mkv);
    FFMpegDecoderCore core;
    core.skipVideoDecoding();
    ASSERT_EQ(core.init(wide(mkv), L""), 0);
    Frame f;
    ASSERT_TRUE(next(core, f));
    EXPECT_EQ(f.type, VIDEO);
    // This value marks a header and is no real time. The header comes first because a receiver
    // needs it to decode the packets that follow.
    EXPECT_EQ(f.time, 0x8000000000000000ULL);
    EXPECT_FALSE(f.bytes.empty());
    int headers = 0;
    int video = 0;
    for (int i = 0; i < 1000 && next(core, f); ++i) {
        EXPECT_FALSE(f.bytes.empty());
        // The marker tells a repeated header from a packet, and each video frame raises just one
        // of the two counts.
        if (f.type == VIDEO)
            f.time == 0x8000000000000000ULL ? ++headers : ++video;
    }
    EXPECT_EQ(headers, 0);
    EXPECT_EQ(video, 50);
    kiv::streamer::OutputStreamDescriptionInternal out;
    core.getOutputStreamDescription(&out);
    EXPECT_EQ(out.getType(), 0);
    // Video that is passed through keeps its codec name, while the audio is still decoded and is
    // therefore described as raw 16-bit samples.
    EXPECT_STREQ(out.getVideoDescription()->getCodec(), "mpeg4");
    EXPECT_STREQ(out.getAudioDescription()->getCodec(), "raw");
    EXPECT_EQ(out.getAudioDescription()->getBitsPerSample(), 16);
}

namespace {

// The compressed video packets of a medium, as a demuxer hands them on.
std::vector<std::vector<uint8_t>> videoPackets(const std::string& path)
{
    // Both decoders are skipped, so the video arrives compressed, and the header frame is left
    // out. A clip that cannot be opened gives an empty list, which the caller has to check.
    std::vector<std::vector<uint8_t>> packets;
    FFMpegDecoderCore source;
    source.skipVideoDecoding();
    source.skipAudioDecoding();
    if (source.init(wide(path), L"") != 0)
        return packets;
    Frame f;
    for (int i = 0; i < 1000 && next(source, f); ++i)
        if (f.type == VIDEO && f.time != 0x8000000000000000ULL)
            packets.push_back(f.bytes);
    return packets;
}

// The packet and its bytes are both new on the heap. The tests pass the result straight to
// decodeSamplePacket() and do not free it. 40000 microseconds are one picture at 25 a second.
kiv::streamer::SimpleSamplePacket* packetOf(PACKETTYPE type, const std::vector<uint8_t>& bytes, uint64_t time)
{
    auto* packet = new kiv::streamer::SimpleSamplePacket();
    auto* data = new uint8_t[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    packet->set(type, data, static_cast<uint32_t>(bytes.size()), time, 40000, false);
    return packet;
}

} // namespace

TEST(FFMpegDecoderCore, TranscoderInputFormDecodesAndRescales)
{
    const std::string ts = codectest::Media::tsH264();
    NEED_MEDIA(ts);
    const auto packets = videoPackets(ts);
    ASSERT_GT(packets.size(), 40u);
    struct Row {
        int inWidth, inHeight;
        bool converts;
    };
    // The second row leaves the input without a size. init() still succeeds, and the failure shows
    // only when a picture has to be converted.
    for (const Row& row : {Row{320, 240, true}, Row{0, 0, false}}) {
        SCOPED_TRACE(row.inWidth);
        kiv::streamer::InputStreamDescriptionInternal input;
        input.store().video->setCodec("h264");
        input.store().video->setWidth(row.inWidth);
        input.store().video->setHeight(row.inHeight);
        input.store().video->setFrameRate(25);
        input.store().video->setPixelFormat(kiv::streamer::PIXEL_YUV420P);
        kiv::streamer::RequestedStreamDescriptionInternal requested;
        requested.store().video->setCodec("raw");
        requested.store().video->setWidth(160);
        requested.store().video->setHeight(120);
        requested.store().video->setPixelFormat(kiv::streamer::PIXEL_YUV420P);
        codectest::LogCapture log;
        FFMpegDecoderCore core;
        ASSERT_TRUE(core.init(&input, &requested));
        int frames = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            PACKETTYPE type;
            uint8_t* data = nullptr;
            unsigned size = 0;
            uint64_t time = i * 40000;
            uint64_t duration = 40000;
            void* context = nullptr;
            bool key = false;
            // A call may give no picture, since the decoder can hold some back, so a single false
            // is no error. Only the sum over all packets is judged.
            if (core.decodeSamplePacket(packetOf(VIDEO, packets[i], time), type, data, size, time, duration, context,
                                        key)) {
                ++frames;
                // That is 38400 bytes; a 4:2:0 picture of this size would have 28800.
                EXPECT_EQ(size, 160u * 120u * 2u); // YUV 4:2:0 asked, YUYV given
                delete[] data;
            }
        }
        core.close();
        if (row.converts) {
            EXPECT_GT(frames, 40);
        } else {
            // No size to convert to: an error, never a conversion into nothing.
            EXPECT_EQ(frames, 0);
            EXPECT_NE(log.text().find("cannot convert"), std::string::npos);
        }
    }
}

// Raw input is only scaled and converted, so the packet must hold a full picture: 64 * 48 * 3 =
// 9216 bytes. One byte less is refused, as the scaler would read past the end.
TEST(FFMpegDecoderCore, RescaleOnlyNeedsAWholePicture)
{
    kiv::streamer::InputStreamDescriptionInternal input;
    input.store().video->setCodec("raw");
    input.store().video->setWidth(64);
    input.store().video->setHeight(48);
    input.store().video->setPixelFormat(kiv::streamer::PIXEL_RGB24);
    input.store().video->setFrameRate(25);
    kiv::streamer::RequestedStreamDescriptionInternal requested;
    requested.store().video->setCodec("raw");
    requested.store().video->setWidth(32);
    requested.store().video->setHeight(24);
    requested.store().video->setPixelFormat(kiv::streamer::PIXEL_YUV422);
    FFMpegDecoderCore core;
    ASSERT_TRUE(core.init(&input, &requested));
    struct Row {
        std::size_t bytes;
        bool converted;
    };
    for (const Row& row : {Row{64 * 48 * 3, true}, Row{64 * 48 * 3 - 1, false}, Row{10, false}}) {
        PACKETTYPE type;
        uint8_t* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0;
        uint64_t duration = 0;
        void* context = nullptr;
        bool key = false;
        const bool ok = core.decodeSamplePacket(packetOf(VIDEO, std::vector<uint8_t>(row.bytes, 0x80), 0), type, data,
                                                size, time, duration, context, key);
        EXPECT_EQ(ok, row.converted) << row.bytes;
        if (ok) {
            EXPECT_EQ(size, 32u * 24u * 2u);
        }
        // data starts as null, and delete[] does nothing on null, so this line serves a refused
        // packet too.
        delete[] data;
    }
    kiv::streamer::OutputStreamDescriptionInternal out;
    core.getOutputStreamDescription(&out);
    EXPECT_EQ(out.getVideoDescription()->getWidth(), 32);
    EXPECT_EQ(out.getVideoDescription()->getPixelFormat(), kiv::streamer::PIXEL_YUV422);
}

TEST(FFMpegDecoderCore, TranscoderInputFormRefusesBadAudio)
{
    struct Row {
        const char* codec;
        int channels;
        bool ok;
    };
    // Channel counts of 0 and 20 are refused for mp3, which has to be decoded, and so is a codec
    // name that is not known. Raw audio needs no decoder, and a missing count does not stop it.
    for (const Row& row : {Row{"mp3", 2, true}, Row{"mp3", 0, false}, Row{"mp3", 20, false}, Row{"nonesuch", 2, false},
                           Row{"raw", 0, true}}) {
        SCOPED_TRACE(std::string(row.codec) + " " + std::to_string(row.channels));
        kiv::streamer::InputStreamDescriptionInternal input;
        input.store().audio->setCodec(row.codec);
        input.store().audio->setChannels(row.channels);
        input.store().audio->setSampleRate(44100);
        kiv::streamer::RequestedStreamDescriptionInternal requested;
        requested.store().audio->setCodec("raw");
        FFMpegDecoderCore core;
        EXPECT_EQ(core.init(&input, &requested), row.ok);
    }
}

TEST(FFMpegDecoderCore, MediumFiguresAndContainerRules)
{
    const std::string mkv = codectest::Media::mkv();
    const std::string mp4 = codectest::Media::mp4();
    const std::string rates = codectest::Media::twoVideoRates();
    NEED_MEDIA(rates);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(mkv), L""), 0);
    kiv::streamer::MediumDescriptionInternal medium;
    ASSERT_EQ(core.getMediumDescription(&medium), 0);
    EXPECT_STREQ(medium.getTitle(), "Clip");
    EXPECT_STREQ(medium.getAuthor(), "Kiv");
    EXPECT_TRUE(medium.isSeekable());
    EXPECT_FALSE(medium.isLive());
    EXPECT_TRUE(core.checksLateFrames());
    FFMpegDecoderCore mov;
    ASSERT_EQ(mov.init(wide(mp4), L""), 0);
    EXPECT_FALSE(mov.checksLateFrames()); // MOV/MP4 reorder enough to look late
    kiv::streamer::OutputStreamDescriptionInternal in;
    mov.getInputStreamDescription(&in);
    // The demuxer for this family has a list of names that begins with mov. Only that first one is
    // reported, although the file is an MP4.
    EXPECT_STREQ(in.getFormat(), "mov");
    EXPECT_STREQ(in.getVideoDescription()->getCodec(), "h264");
    EXPECT_STREQ(in.getAudioDescription()->getCodec(), "aac");
    // At equal size the lower frame rate wins.
    FFMpegDecoderCore two;
    ASSERT_EQ(two.init(wide(rates), L""), 0);
    EXPECT_EQ(two.videoIndex(), 1);
    EXPECT_DOUBLE_EQ(two.frameRate(), 25.0);
}

TEST(FFMpegDecoderCore, LiveMediumStartsAtZero)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(ts), L""), 0);
    // A length of 0 stands for a live medium. It has to be set after init(), which fills in the
    // real length.
    core.durationMs = 0; // the input plug-in marks it live
    Frame f;
    bool audioSeen = false;
    bool videoSeen = false;
    for (int i = 0; i < 20 && next(core, f) && !(audioSeen && videoSeen); ++i) {
        if (f.type == AUDIO && !audioSeen) {
            audioSeen = true;
            EXPECT_EQ(f.time, 0u);
        }
        if (f.type == VIDEO && !videoSeen) {
            videoSeen = true;
            // 80000 microseconds are two pictures at 25 a second, so the video may start a little
            // after the audio, which must begin at exactly 0.
            EXPECT_LT(f.time, 80000u);
        }
    }
    EXPECT_TRUE(audioSeen);
    EXPECT_TRUE(videoSeen);
}

TEST(FFMpegDecoderCore, PassThroughWithoutVideoHeaderGoesOnToPackets)
{
    // H.264 whose parameter sets were taken out: no configuration bytes.
    const std::string full = codectest::Media::tsH264();
    // The path goes into the next command, so it has to be checked first.
    NEED_MEDIA(full);
    // The filter drops unit types 7 and 8, the sequence and picture parameter sets of H.264. The
    // other units are copied without coding them again.
    const std::string ts = codectest::Media::make(
        "noheader.ts", "-i '" + full + "' -map 0:v -c copy -bsf:v 'filter_units=remove_types=7|8' -f mpegts");
    NEED_MEDIA(ts);
    FFMpegDecoderCore core;
    core.skipVideoDecoding();
    ASSERT_EQ(core.init(wide(ts), L""), 0);
    // Nothing to send first: the first call already gives a packet.
    int packets = 0;
    Frame f;
    for (int i = 0; i < 200 && next(core, f); ++i) {
        EXPECT_EQ(f.type, VIDEO);
        EXPECT_FALSE(f.bytes.empty());
        EXPECT_NE(f.time, 0x8000000000000000ULL);
        ++packets;
    }
    // All packets of the two seconds arrive, the first included: the search for a header must not
    // use one up.
    EXPECT_EQ(packets, 50);
}

TEST(FFMpegDecoderCore, InterlacedPicturesAreDeinterlacedWithoutLoss)
{
    const std::string ts = codectest::Media::make(
        "interlaced.ts", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg2video -flags +ildct+ilme "
                         "-top 1 -an -f mpegts");
    NEED_MEDIA(ts);
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(ts), L""), 0);
    Frame f;
    int frames = 0;
    uint64_t last = 0;
    for (int i = 0; i < 500 && next(core, f); ++i) {
        ASSERT_EQ(f.type, VIDEO);
        EXPECT_EQ(f.bytes.size(), 320u * 240u * 3u / 2u);
        // The first picture has nothing before it to compare with. From the second on, a strictly
        // greater time also catches a picture given out twice.
        if (frames++ > 0) {
            EXPECT_GT(f.time, last); // in order, none repeated
        }
        last = f.time;
    }
    EXPECT_TRUE(core.isDeinterlacing());
    // The deinterlacer holds one picture back; the end gives it out.
    EXPECT_EQ(frames, 50);
    // The clip has been read to its end, and a seek back must make the core give frames again.
    ASSERT_TRUE(core.setPosition(1000));
    // The seek also drops the deinterlacer, whose held picture belongs to the old position and
    // must not come out after the seek.
    EXPECT_FALSE(core.isDeinterlacing());
    ASSERT_TRUE(next(core, f));
    EXPECT_GE(f.time, 1000000u);
}

TEST(FFMpegDecoderCore, ThreadedDecodingKeepsEveryPictureAndTheFirstAudio)
{
    // H.264 with B-pictures at 720p: the decoder holds pictures back (their
    // order, its threads) and gives them later. That wait is no failure:
    // audio that comes meanwhile is kept, and the end gives out the last.
    const std::string mp4 = codectest::Media::make(
        "threads.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=2 "
                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                       "-c:v libx264 -bf 3 -pix_fmt yuv420p -c:a aac -shortest");
    NEED_MEDIA(mp4);
    codectest::LogCapture log;
    FFMpegDecoderCore core;
    ASSERT_EQ(core.init(wide(mp4), L"x"), 0);
    kiv::streamer::OutputStreamDescriptionInternal out;
    core.getOutputStreamDescription(&out); // audio is dropped while video fails
    Frame f;
    int pictures = 0;
    // Starts at the largest value, so a run without any audio fails the limit of 25000 below.
    uint64_t firstAudioUs = UINT64_MAX;
    uint64_t lastPictureUs = 0;
    std::size_t audioBytes = 0;
    for (int i = 0; i < 1000 && next(core, f); ++i) {
        if (f.type == VIDEO) {
            ++pictures;
            lastPictureUs = std::max(lastPictureUs, f.time);
        } else if (f.type == AUDIO) {
            firstAudioUs = std::min(firstAudioUs, f.time);
            audioBytes += f.bytes.size();
        }
    }
    EXPECT_EQ(pictures, 60);
    // The last of 60 pictures starts after 59 intervals of 1/30 second, which is 1966667
    // microseconds.
    EXPECT_NEAR(static_cast<double>(lastPictureUs), 1966667.0, 1000.0);
    // An AAC frame of 1024 samples lasts about 21333 microseconds at 48 kHz, so at most one frame
    // may be missing at the start. Audio lost while the video decoder is still waiting would push
    // this time higher.
    EXPECT_LE(firstAudioUs, 25000u);
    EXPECT_NEAR(static_cast<double>(audioBytes) / (48000 * 2), 2.0, 0.1); // mono S16
    EXPECT_EQ(log.text().find("Video decoding failed"), std::string::npos);
}
