// The demuxer and decoder transcoders: container bytes and compressed packets
// written in from one thread, frames read on another.
#include "kiv/codecplugins/FFMpegDecoder.h"
#include "kiv/codecplugins/FFMpegDemuxer.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "CiSkip.h"
#include "CodecTestSupport.h"
#include "Waits.h"
#include <gtest/gtest.h>
extern "C" {
#include <libavformat/avformat.h>
}
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using kiv::codecplugins::FFMpegDecoder;
using kiv::codecplugins::FFMpegDemuxer;
using namespace kiv::streamer;

namespace {

// This is a macro and not a function so that KIV_SKIP_OR_FAIL expands in the test body itself,
// where gtest's skipping and failing macros return from the test. The do-while makes it one
// statement, so it also sits correctly under an unbraced if.
#define NEED_MEDIA(path)                                              \
    do {                                                              \
        if ((path).empty())                                           \
            KIV_SKIP_OR_FAIL("the ffmpeg program cannot make media"); \
    } while (0)

// The packet and its byte array come from new and no caller keeps the pointer: a packet is built
// in the argument of write() and not touched again by the tests.
SimpleSamplePacket* packetOf(PACKETTYPE type, const std::string& bytes, uint64_t time = 0)
{
    auto* packet = new SimpleSamplePacket();
    // An empty string gives a null pointer with size 0. The END markers are made that way, and so
    // is the zero-length VIDEO packet in the read callback test.
    auto* data = bytes.empty() ? nullptr : new uint8_t[bytes.size()];
    if (data)
        std::memcpy(data, bytes.data(), bytes.size());
    packet->set(type, data, static_cast<uint32_t>(bytes.size()), time, 40000, false);
    return packet;
}

// Byte i is seed + i % 97, so the run repeats every 97 bytes. As 188 is no multiple of 97, a
// dropped or swapped 188-byte packet changes the joined result instead of passing unnoticed.
std::string pattern(std::size_t size, char seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + i % 97);
    return s;
}

struct Frames {
    int audio{0}, video{0};
    bool end{false};
    // Audio frames that arrived while the video count was still zero. Without any video this
    // equals the audio count.
    int audioBeforeVideo{0};
};

// Pulls frames until readFrame returns false, END arrives or the limit is reached. Only END sets
// the end flag, so callers can tell an orderly finish from a refusal or from running into the
// limit.
template <typename Plugin>
Frames readAll(Plugin& plugin, int limit)
{
    Frames f;
    for (int i = 0; i < limit; ++i) {
        PACKETTYPE type;
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool key = false;
        if (!plugin.readFrame(type, data, size, time, duration, context, key))
            break;
        if (type == END) {
            f.end = true;
            break;
        }
        if (type == VIDEO)
            ++f.video;
        if (type == AUDIO) {
            ++f.audio;
            if (f.video == 0)
                ++f.audioBeforeVideo;
        }
        // Each frame before END goes back with the context that readFrame supplied with it. The
        // END and false exits leave the loop earlier and free nothing.
        plugin.freeFrame(data, context);
    }
    return f;
}

// The text of a plug-in's own log file, once nothing holds the logger.
std::string pluginLog(const TempRoot& root, const char* name)
{
    setModuleLogger(nullptr);
    return readFileBytes(root.path() + "/ProgramData/Dorvane/Logs/" + name);
}

// The default type 1 is the one init accepts in these tests; 0 is passed to provoke a refusal
// while the format stays the same.
void transportStream(InputStreamDescriptionInternal& input, int type = 1)
{
    input.setType(type);
    input.setFormat("mpegts");
}

} // namespace

// The read callback hands packets over in pieces without copying them first.
TEST(FFMpegDemuxer, ReadCallbackSplitsAndResumesPackets)
{
    struct Row {
        std::vector<std::size_t> sizes;
        std::vector<int> reads; // what successive 9400-byte requests return
    };
    // In the first row 10876 bytes are written. The first read takes 188 + 188 + 9024 bytes, the
    // second the remaining 976 of the large packet plus 500, which is 1476. The second row ends
    // exactly on a request, so end of file comes as a separate read. The third shows that end of
    // file repeats, and the last that an empty packet is passed over and not taken for the end.
    for (const Row& row : {Row{{188, 188, 10000, 500}, {9400, 1476, AVERROR_EOF}},
                           Row{{188, 188, 9024}, {9400, AVERROR_EOF}}, Row{{}, {AVERROR_EOF, AVERROR_EOF}},
                           Row{{0, 100}, {100, AVERROR_EOF}}}) {
        SCOPED_TRACE(row.sizes.size());
        FFMpegDemuxer demuxer;
        std::string all;
        // The writer runs beside the reads, so the exact counts hold only if the callback waits
        // for further packets when it runs short, returning less than asked only once END has
        // come.
        std::thread writer([&] {
            char seed = 'a';
            for (std::size_t size : row.sizes)
                demuxer.write(packetOf(VIDEO, pattern(size, seed++)));
            demuxer.write(packetOf(END, ""));
        });
        // A second seed starting at 'a' rebuilds the same bytes without sharing the writer's
        // variable.
        char seed = 'a';
        for (std::size_t size : row.sizes)
            all += pattern(size, seed++);
        std::vector<uint8_t> buffer(9400);
        std::string got;
        for (int expected : row.reads) {
            const int n = demuxer.demuxerReadCallback(buffer.data(), 9400);
            EXPECT_EQ(n, expected);
            if (n > 0)
                got.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        writer.join();
        EXPECT_TRUE(got == all) << "the bytes arrive whole and in order";
        // A request for zero bytes gives 0 even after END, not end of file.
        EXPECT_EQ(demuxer.demuxerReadCallback(buffer.data(), 0), 0);
    }
}

TEST(FFMpegDemuxer, InitRefusesAnInputThatIsNoTransportStream)
{
    codectest::LogCapture log;
    FFMpegDemuxer demuxer;
    MediumDescriptionInternal medium("capture://0");
    InputStreamDescriptionInternal input;
    transportStream(input, 0);
    EXPECT_EQ(demuxer.init(&medium, &input, nullptr, nullptr), PLUGIN_NOT_AVAILABLE);
    PACKETTYPE type;
    unsigned char* data = nullptr;
    unsigned size = 0;
    uint64_t time = 0, duration = 0;
    void* context = nullptr;
    bool key = false;
    // After a refused init a read must return false at once; nothing is ever written here that
    // could wake it.
    EXPECT_FALSE(demuxer.readFrame(type, data, size, time, duration, context, key));
}

// A whole transport stream, a damaged one (garbage in the middle, a cut last
// packet) and no stream at all: frames where there are any, then the end.
TEST(FFMpegDemuxer, DemuxesWrittenBytesAndSurvivesDamage)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    const std::string clean = readFileBytes(ts);
    ASSERT_GT(clean.size(), 188u * 100);
    // 3001 is 15 * 188 + 181, so the inserted bytes also push everything behind them off the
    // 188-byte packet grid and the demuxer has to find its alignment again. Leaving off 100 bytes
    // cuts the final packet to 88.
    std::string damaged = clean.substr(0, clean.size() / 2) + pattern(3001, 'x') +
                          clean.substr(clean.size() / 2, clean.size() / 2 - 100);
    struct Row {
        const char* name;
        std::string bytes;
        int minVideo;
        // Marks the row whose stream cannot be opened. init() itself still returns PLUGIN_OK
        // there, because the bytes are examined only later; the failure shows in the log.
        bool initFails;
    };
    // The garbage runs through the values 103 to 199 and so never contains 0x47, the transport
    // stream sync byte.
    for (const Row& row : {Row{"clean", clean, 40, false}, Row{"damaged", damaged, 20, false},
                           Row{"garbage", pattern(200000, 'g'), 0, true}}) {
        SCOPED_TRACE(row.name);
        TempRoot root;
        {
        // The demuxer lives in an inner block so that it is destroyed before pluginLog reads the
        // file, while the TempRoot outside the block still exists.
        FFMpegDemuxer demuxer;
        MediumDescriptionInternal medium("capture://0");
        InputStreamDescriptionInternal input;
        transportStream(input);
        ASSERT_EQ(demuxer.init(&medium, &input, nullptr, nullptr), PLUGIN_OK);
        // Writing starts before the output description is asked for, so a call that needs stream
        // bytes to answer can get them. 1316 bytes are seven transport packets; substr shortens
        // the last piece.
        std::thread writer([&] {
            for (std::size_t at = 0; at < row.bytes.size(); at += 1316)
                demuxer.write(packetOf(VIDEO, row.bytes.substr(at, 1316)));
            demuxer.write(packetOf(END, ""));
        });
        OutputStreamDescriptionInternal out;
        demuxer.getOutputStreamDescription(&out);
        demuxer.start();
        const auto began = std::chrono::steady_clock::now();
        const Frames f = readAll(demuxer, 2000);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        EXPECT_GE(f.video, row.minVideo);
        // For garbage neither frames nor an END is demanded, only that reading finishes in time.
        if (!row.initFails) {
            EXPECT_GT(f.audio, 10);
            EXPECT_TRUE(f.end);
        }
        demuxer.stop();
        // The writer uses the demuxer by reference and may still be writing when reading ends
        // early, so it must be joined before the block destroys the demuxer.
        writer.join();
        }
        if (row.initFails) {
            EXPECT_NE(pluginLog(root, "FFMpegDemuxer.log").find("Failed to init transport stream"), std::string::npos);
        }
    }
}

// Stopping while the opening thread waits for bytes (or has some) never
// touches a freed core; every stop returns.
TEST(FFMpegDemuxer, StopDuringInitRepeated)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    const std::string head = readFileBytes(ts).substr(0, 188 * 40);
    codectest::LogCapture log;
    const auto began = std::chrono::steady_clock::now();
    // The moduli 2, 3, 4 and 5 repeat together every 60 rounds, so 200 rounds meet each mix of
    // reader, data, delay and close at least three times. Round 9, for example, has a reader,
    // writes 3 packets (564 bytes), sleeps 800 microseconds and skips close().
    for (int i = 0; i < 200; ++i) {
        FFMpegDemuxer demuxer;
        MediumDescriptionInternal medium("capture://0");
        InputStreamDescriptionInternal input;
        transportStream(input);
        ASSERT_EQ(demuxer.init(&medium, &input, nullptr, nullptr), PLUGIN_OK);
        std::thread reader;
        if (i % 2)
            reader = std::thread([&] { readAll(demuxer, 5); });
        if (i % 3 == 0)
            demuxer.write(packetOf(VIDEO, head.substr(0, static_cast<std::size_t>(188 * (i % 7 + 1)))));
        // i % 4 == 1 implies an odd i, so the delay happens only in rounds with a reader and gives
        // it time to get into readFrame.
        if (i % 4 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
        // No END is written, so a reader may be waiting inside readFrame; stop() has to come
        // before the join or the join could hang.
        EXPECT_TRUE(demuxer.stop());
        if (reader.joinable())
            reader.join();
        // The other rounds go straight from stop() to the destructor, so both ways of tearing down
        // are exercised.
        if (i % 5 == 0) {
            EXPECT_TRUE(demuxer.close());
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
}

namespace {

// Packets in file order, each with its kind, plus the stream parameters a decoder must be told.
// Timestamps are not kept; the tests supply their own.
struct Compressed {
    std::vector<std::pair<PACKETTYPE, std::string>> packets;
    int width{0}, height{0}, sampleRate{0}, channels{0};
};

// The compressed packets of an MPEG-TS file (mpeg2video + mp2).
Compressed readCompressed(const std::string& path)
{
    Compressed c;
    AVFormatContext* context = nullptr;
    // A file that cannot be opened gives an empty result with all parameters zero.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return c;
    // A transport stream has no global header with picture size or sample rate; this call reads
    // ahead to fill codecpar. The packets it reads are buffered and still come out of
    // av_read_frame.
    avformat_find_stream_info(context, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVCodecParameters* par = context->streams[packet->stream_index]->codecpar;
        const PACKETTYPE type = par->codec_type == AVMEDIA_TYPE_VIDEO ? VIDEO : AUDIO;
        if (type == VIDEO) {
            c.width = par->width;
            c.height = par->height;
        } else {
            c.sampleRate = par->sample_rate;
            c.channels = par->ch_layout.nb_channels;
        }
        // The bytes are copied because av_packet_unref gives up the packet's buffer before the
        // next read.
        c.packets.emplace_back(type, std::string(reinterpret_cast<char*>(packet->data),
                                                 static_cast<std::size_t>(packet->size)));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return c;
}

// Describes compressed input and raw output of the same picture size and pixel format. The video
// codec name is the one value a test chooses freely.
void describe(InputStreamDescriptionInternal& input, RequestedStreamDescriptionInternal& requested,
              const Compressed& c, const char* videoCodec)
{
    input.store().video->setCodec(videoCodec);
    input.store().video->setWidth(c.width);
    input.store().video->setHeight(c.height);
    input.store().video->setFrameRate(25);
    input.store().video->setPixelFormat(PIXEL_YUV420P);
    input.store().audio->setCodec("mp2");
    input.store().audio->setSampleRate(c.sampleRate);
    input.store().audio->setChannels(c.channels);
    requested.store().video->setCodec("raw");
    requested.store().video->setWidth(c.width);
    requested.store().video->setHeight(c.height);
    requested.store().video->setPixelFormat(PIXEL_YUV420P);
    requested.store().audio->setCodec("raw");
}

} // namespace

TEST(FFMpegDecoder, UnknownCodecFailsInit)
{
    TempRoot root;
    {
    FFMpegDecoder decoder;
    InputStreamDescriptionInternal input;
    RequestedStreamDescriptionInternal requested;
    // Plausible values filled in by hand, which leave the codec name as the reason for init to
    // fail.
    Compressed c;
    c.width = 320;
    c.height = 240;
    c.sampleRate = 44100;
    c.channels = 2;
    describe(input, requested, c, "nosuchcodec");
    EXPECT_EQ(decoder.init(nullptr, &input, &requested, nullptr), PLUGIN_NOT_AVAILABLE);
    // Writing after a failed init must be harmless too.
    decoder.write(packetOf(VIDEO, "abc"));
    PACKETTYPE type;
    unsigned char* data = nullptr;
    unsigned size = 0;
    uint64_t time = 0, duration = 0;
    void* context = nullptr;
    bool key = false;
    EXPECT_FALSE(decoder.readFrame(type, data, size, time, duration, context, key)) << "no core remains";
    }
    EXPECT_NE(pluginLog(root, "FFMpegDecoder.log").find("initVideo failed!"), std::string::npos);
}

// Audio first, corrupt packets among the rest, END last: no audio before the
// first picture, every kind of frame afterwards, then END.
TEST(FFMpegDecoder, HoldsAudioBackUntilFirstPictureAndSkipsCorruptPackets)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    Compressed c = readCompressed(ts);
    ASSERT_GT(c.packets.size(), 50u);
    // Move some audio packets ahead of the first video packet.
    std::vector<std::pair<PACKETTYPE, std::string>> ordered, video;
    // Splitting by kind keeps the file's order within audio and within video, which the decoders
    // depend on.
    for (auto& p : c.packets)
        (p.first == AUDIO ? ordered : video).push_back(p);
    // Needs at least ten audio packets in the file, as the iterator must not pass the end.
    std::vector<std::pair<PACKETTYPE, std::string>> mixed(ordered.begin(), ordered.begin() + 10);
    std::size_t a = 10;
    // Each picture packet is followed by up to two audio packets, so after video 0 come audio 10
    // and 11. Audio left over after the last picture is not sent.
    for (std::size_t v = 0; v < video.size(); ++v) {
        mixed.push_back(video[v]);
        // The junk follows the sixth and the twenty-first video packet. Its bytes run from 122 to
        // 218 and hold no zero, so no MPEG start code can appear in it.
        if (v == 5 || v == 20)
            mixed.emplace_back(VIDEO, pattern(777, 'z')); // corrupt
        if (a < ordered.size())
            mixed.push_back(ordered[a++]);
        if (a < ordered.size())
            mixed.push_back(ordered[a++]);
    }
    codectest::LogCapture log;
    FFMpegDecoder decoder;
    InputStreamDescriptionInternal input;
    RequestedStreamDescriptionInternal requested;
    describe(input, requested, c, "mpeg2");
    ASSERT_EQ(decoder.init(nullptr, &input, &requested, nullptr), PLUGIN_OK);
    OutputStreamDescriptionInternal out;
    decoder.getOutputStreamDescription(&out);
    ASSERT_TRUE(out.hasVideo());
    decoder.start();
    std::thread writer([&] {
        uint64_t time = 0;
        // Times rise by 20000 per packet across both kinds, corrupt ones included, starting at
        // 20000.
        for (auto& p : mixed)
            decoder.write(packetOf(p.first, p.second, time += 20000));
        decoder.write(packetOf(END, ""));
    });
    const Frames f = readAll(decoder, 5000);
    writer.join();
    EXPECT_EQ(f.audioBeforeVideo, 0);
    // Lower bounds and not exact counts, which leaves room for pictures lost around the corrupt
    // packets.
    EXPECT_GT(f.video, 30);
    EXPECT_GT(f.audio, 20);
    EXPECT_TRUE(f.end);
    decoder.stop();
}

// Stop while a reader waits: for its first packet it reports END, for a
// later one false; stop returns either way.
TEST(FFMpegDecoder, StopWakesAWaitingReader)
{
    const std::string ts = codectest::Media::ts();
    NEED_MEDIA(ts);
    Compressed c = readCompressed(ts);
    for (bool afterEmptyPacket : {false, true}) {
        SCOPED_TRACE(afterEmptyPacket);
        FFMpegDecoder decoder;
        InputStreamDescriptionInternal input;
        RequestedStreamDescriptionInternal requested;
        describe(input, requested, c, "mpeg2");
        ASSERT_EQ(decoder.init(nullptr, &input, &requested, nullptr), PLUGIN_OK);
        decoder.start();
        // -1 means readFrame has not returned yet; 0 and 1 stand for its false and true.
        std::atomic<int> result{-1};
        std::atomic<bool> sawEnd{false};
        std::atomic<pid_t> readerId{0};
        std::thread reader([&] {
            readerId = kiv::test::currentThreadId();
            // Starts as VIDEO, so END can be seen later only if readFrame stored it.
            PACKETTYPE type = VIDEO;
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* context = nullptr;
            bool key = false;
            result = decoder.readFrame(type, data, size, time, duration, context, key) ? 1 : 0;
            sawEnd = type == END;
        });
        if (afterEmptyPacket)
            decoder.write(packetOf(VIDEO, pattern(50, 'q'))); // gives no picture
        // The stop must find the reader inside readFrame, waiting for a packet
        // (after the empty one, when written: its wake-up leaves the wait).
        ASSERT_TRUE(kiv::test::waitFor([&] { return readerId.load() != 0; }, std::chrono::seconds(10)));
        const bool waiting = kiv::test::waitUntilThreadWaits(readerId, std::chrono::seconds(10));
        // A failed ASSERT returns from the test, and destroying a thread that is still joinable
        // terminates the program. The reader is therefore released and joined before the
        // assertion.
        if (!waiting) {
            decoder.stop();
            reader.join();
        }
        ASSERT_TRUE(waiting) << "the reader never waited for a packet";
        // The time covers the join as well, so it proves that the reader woke up and not just that
        // stop() returned.
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(decoder.stop());
        reader.join();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        if (afterEmptyPacket) {
            EXPECT_EQ(result.load(), 0);
        } else {
            EXPECT_EQ(result.load(), 1);
            EXPECT_TRUE(sawEnd.load());
        }
        EXPECT_TRUE(decoder.close());
    }
}
