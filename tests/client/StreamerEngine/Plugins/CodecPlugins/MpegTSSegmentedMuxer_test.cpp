/*
 * Drives an MPEG-TS muxer that writes numbered segment files for a main stream and its low-bitrate
 * twins, and checks the files on disk against the announcements that a stub owner collects. A test
 * sets the parameters through the fixture, calls init, which creates the first files, adds the
 * streams and the header, then feeds packets with chosen time stamps and key flags. Cuts show up
 * as new entries in owner.segments, a main file followed by its twin's. Packet times count in
 * 1/90000 s, seek positions in milliseconds.
 */
#include "kiv/codecplugins/MpegTSSegmentedMuxer.h"
#include "kiv/streamer/SegmentGrid.h"

#include "kiv/platform/Text.h"

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

using codectest::CacheBase;
using codectest::EncodeRequest;
using codectest::ProfileFixture;
using codectest::StubOwner;
using kiv::codecplugins::MpegTSSegmentedMuxer;
using kiv::platform::wideToUtf8;

namespace fs = std::filesystem;

namespace {

// 1/90000 ticks of one frame at 25 fps.
constexpr int64_t kFrame = 3600;
// An access unit delimiter: enough H.264 for the container.
const uint8_t kAccessUnit[] = {0, 0, 0, 1, 0x09, 0xf0};
const uint8_t kAudioFrame[] = {0xff, 0xfd, 0x00, 0x00};

// The encoder's part: one video (or audio) stream in the main context and
// the same in each twin's, then the header.
class SegmentedTest : public ::testing::Test {
protected:
    // Builds the profile and the muxer but leaves init to the test, since some tests expect it to
    // fail or seek right after it. The twin count and the bitrates are set independently: open(9,
    // true, {300, 400, 500, 600}) asks for nine twins with four bitrates.
    void open(int twins, bool video = true, std::initializer_list<int> bitrates = {300})
    {
        EncodeRequest request;
        if (!video) {
            request.videoCodec = "none";
            request.audioCodec = "mp2";
            request.audioBitrate = 128000;
        }
        m_fixture.params.set("needLowBitrateStream", std::to_string(twins));
        int i = 1;
        // The keys count from 1, so {300, 400} sets lowVideoBitrate1 to 300 and lowVideoBitrate2
        // to 400.
        for (int b : bitrates)
            m_fixture.params.set("lowVideoBitrate" + std::to_string(i++), std::to_string(b));
        m_profile = &m_fixture.make(request);
        muxer = std::make_unique<MpegTSSegmentedMuxer>(&owner, m_profile);
    }
    int init() { return muxer->init(); }
    // Needs a successful init, because the twins' contexts are fetched here. A failed ASSERT
    // leaves only this helper; the calling test carries on with its next line.
    void addStreamsAndHeader(bool video = true)
    {
        codectest::CodecContext codec = codectest::codecContext(
            nullptr, video ? AV_CODEC_ID_H264 : AV_CODEC_ID_MP2, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
        if (video) {
            codec->width = 64;
            codec->height = 48;
            codec->pix_fmt = AV_PIX_FMT_YUV420P;
            codec->time_base = AVRational{1, 25};
        } else {
            codec->sample_rate = 48000;
            av_channel_layout_default(&codec->ch_layout, 2);
            codec->time_base = AVRational{1, 48000};
        }
        // A null context selects the main stream. Each twin must return the same index, because a
        // single index per kind is set on the muxer afterwards.
        const int index = muxer->addStream(nullptr, codec.get());
        for (int i = 0; i < muxer->getTwinCount(); ++i)
            ASSERT_EQ(muxer->addStream(muxer->getLowFormatContext(i), codec.get()), index);
        if (video)
            muxer->setVideoStreamIndex(index);
        else
            muxer->setAudioStreamIndex(index);
        ASSERT_TRUE(muxer->writeHeader());
    }
    // The one time stamp fills both time arguments, so the pictures are never reordered. The
    // bitrate selects the stream: 0 is the main one, 300 the twin that open sets up by default.
    bool video(int64_t pts, bool key, int bitrate = 0)
    {
        return muxer->writeVideoPacket(kAccessUnit, sizeof kAccessUnit, static_cast<uint64_t>(pts),
                                       static_cast<uint64_t>(pts), key, bitrate);
    }
    bool audio(int64_t pts) { return muxer->writeAudioPacket(kAudioFrame, sizeof kAudioFrame, pts, 0); }
    // at() throws when fewer segments were announced than a test expects, which fails the test
    // instead of reading past the end of the list.
    std::string path(size_t i) const { return wideToUtf8(owner.segments.at(i).path); }
    std::string base() const { return wideToUtf8(muxer->getBasePath()); }
    kiv::codecplugins::FFMpegStreamingProfile* profile() const { return m_profile; }

    // Members are destroyed in reverse order, so the muxer goes before the owner it holds a
    // pointer to, and the cache folder's holder goes last.
    CacheBase cacheBase;
    StubOwner owner;
    std::unique_ptr<MpegTSSegmentedMuxer> muxer;

private:
    ProfileFixture m_fixture;
    kiv::codecplugins::FFMpegStreamingProfile* m_profile{nullptr};
};

// A file that is missing or cannot be opened gives an empty string, which startsWithTables then
// answers with false.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// PAT and PMT come before the file's first elementary stream packet.
bool startsWithTables(const std::string& bytes)
{
    // Walks whole 188-byte packets; an incomplete one at the end is not looked at. Packets with
    // other low PIDs, such as service information, are passed over.
    bool pat = false, pmt = false;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        if (bytes[at] != '\x47')
            return false;
        // The PID is 13 bits: the low five of the second byte and the whole third. Bytes 0x50 0x00
        // give 0x10 << 8 = 0x1000, the PMT. The casts matter because a signed char of 0x80 or more
        // would spread ones into the upper bits.
        const int pid = ((static_cast<uint8_t>(bytes[at + 1]) & 0x1f) << 8) | static_cast<uint8_t>(bytes[at + 2]);
        if (pid == 0)
            pat = true;
        else if (pid == 0x1000)
            pmt = true;
        else if (pid >= 0x100 && pid < 0x1000)
            return pat && pmt;
    }
    // Tables alone are not enough: a file without any elementary stream packet fails as well.
    return false;
}

} // namespace

// Follows one stream with one twin through three segments: cuts at frames 25 and 50, the trailer,
// and the deletion by close. Starting at 1000 rather than 0 shows that the length is measured from
// the first picture: the first cut comes at 1000 + 90000 = 91000.
TEST_F(SegmentedTest, SegmentsAreNumberedCutAtKeyFramesAndAnnouncedMainThenTwin)
{
    open(1);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader();
    const std::string expectedBase = cacheBase.cache() + "/segment-" + std::to_string(muxer->getSegmentStamp());
    EXPECT_EQ(base(), expectedBase);
    EXPECT_TRUE(fs::exists(expectedBase + "-1.ts"));
    EXPECT_TRUE(fs::exists(expectedBase + "-1-low-300.ts"));

    const int64_t start = 1000;
    // Key frames each second; the one 0.96 s in does not cut, the one at
    // exactly 1 s does: the first segment lasts one second, no more.
    for (int frame = 0; frame <= 30; ++frame) {
        const int64_t pts = start + frame * kFrame;
        const bool key = frame % 25 == 0 || frame == 24;
        // The main frame goes first. At frame 25 it makes the cut, so the twin's frame 25 already
        // lands in the twin's second file.
        ASSERT_TRUE(video(pts, key)) << frame;
        ASSERT_TRUE(video(pts, key, 300)) << frame;
        if (frame == 24) {
            EXPECT_TRUE(owner.segments.empty()) << frame;
        }
    }
    // Cut at 1 s (frame 25), and a second segment under way.
    ASSERT_EQ(owner.segments.size(), 2u);
    EXPECT_EQ(path(0), expectedBase + "-1.ts");
    EXPECT_EQ(owner.segments[0].time, start);
    EXPECT_EQ(owner.segments[0].duration, 25 * kFrame);
    EXPECT_EQ(path(1), expectedBase + "-1-low-300.ts");
    // The twin's announcement carries the main segment's time plus one tick, so the two never
    // share a time stamp.
    EXPECT_EQ(owner.segments[1].time, start + 1);
    EXPECT_EQ(owner.segments[1].duration, 25 * kFrame);
    // The payload is the path in UTF-16 code units, without a zero.
    EXPECT_EQ(owner.segments[0].size(), static_cast<int>(2 * (expectedBase.size() + 5)));
    EXPECT_EQ(owner.segments[0].data()[0], '/');
    EXPECT_EQ(owner.segments[0].data()[1], 0);

    EXPECT_TRUE(startsWithTables(fileBytes(expectedBase + "-1.ts")));
    // Only the main stream is fed from here on, and the twin's second file is still announced: the
    // main stream's key frame cuts both.
    for (int frame = 31; frame <= 60; ++frame)
        ASSERT_TRUE(video(start + frame * kFrame, frame % 25 == 0));
    ASSERT_EQ(owner.segments.size(), 4u);
    EXPECT_EQ(path(2), expectedBase + "-2.ts");
    EXPECT_EQ(owner.segments[2].time, start + 25 * kFrame) << "the cutting frame starts the next segment";
    EXPECT_EQ(owner.segments[2].duration, 25 * kFrame);
    EXPECT_EQ(path(3), expectedBase + "-2-low-300.ts");
    // Every segment starts with PAT and PMT, the twin's too.
    EXPECT_TRUE(startsWithTables(fileBytes(expectedBase + "-2.ts")));
    EXPECT_TRUE(startsWithTables(fileBytes(expectedBase + "-2-low-300.ts")));

    // The end announces the last files with duration 0; close deletes all.
    EXPECT_TRUE(muxer->writeTrailer());
    ASSERT_EQ(owner.segments.size(), 6u);
    EXPECT_EQ(path(4), expectedBase + "-3.ts");
    EXPECT_EQ(owner.segments[4].duration, 0);
    EXPECT_EQ(path(5), expectedBase + "-3-low-300.ts");
    // Only the main file is checked for tables, as the twin got no packet after frame 30 and so
    // has no elementary stream packet in its third file.
    EXPECT_TRUE(startsWithTables(fileBytes(expectedBase + "-3.ts")));
    muxer->close();
    EXPECT_TRUE(fs::is_empty(cacheBase.cache()));
}

// Segment ends are fixed points in time, not distances from the last cut. Counted from the cut at
// 1.4 s, the next would be due at 2.4 s and frame 50 would not cut; on the grid it does, leaving a
// segment of 50 - 35 = 15 frames. Frame 49, at 1.96 s, is still too early.
TEST_F(SegmentedTest, CutsKeepToTheGridPastALateKeyFrame)
{
    // Key frames at 0, 1.4 s, 1.96 s and 2 s: the late one cuts the first
    // segment, the second cut is still at 2 s, not a second after the first.
    open(0);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader();
    for (int frame = 0; frame <= 60; ++frame)
        ASSERT_TRUE(video(frame * kFrame, frame == 0 || frame == 35 || frame == 49 || frame == 50)) << frame;
    ASSERT_EQ(owner.segments.size(), 2u);
    EXPECT_EQ(owner.segments[0].duration, 35 * kFrame);
    EXPECT_EQ(owner.segments[1].time, 35 * kFrame);
    EXPECT_EQ(owner.segments[1].duration, 15 * kFrame);
    muxer->close();
}

// Feeds 15 s of pictures with sound running ahead, then reads the finished files back with
// libavformat and compares the time stamps of sound and pictures in each.
TEST_F(SegmentedTest, AudioAheadOfThePicturesGoesIntoTheSegmentOfItsTime)
{
    // The encoder hands the sound over 1.5 s ahead of the pictures (as the
    // video encoder's look-ahead makes it): each file still holds the sound
    // of its own time on the grid, and the sound held at the end is written.
    open(1);
    ASSERT_EQ(init(), 0);
    codectest::CodecContext picture = codectest::codecContext(nullptr, AV_CODEC_ID_H264, AVMEDIA_TYPE_VIDEO);
    picture->width = 64;
    picture->height = 48;
    picture->pix_fmt = AV_PIX_FMT_YUV420P;
    picture->time_base = AVRational{1, 25};
    codectest::CodecContext sound = codectest::codecContext(nullptr, AV_CODEC_ID_MP2, AVMEDIA_TYPE_AUDIO);
    sound->sample_rate = 48000;
    av_channel_layout_default(&sound->ch_layout, 2);
    sound->time_base = AVRational{1, 48000};
    const int v = muxer->addStream(nullptr, picture.get());
    const int a = muxer->addStream(nullptr, sound.get());
    ASSERT_EQ(muxer->addStream(muxer->getLowFormatContext(0), picture.get()), v);
    ASSERT_EQ(muxer->addStream(muxer->getLowFormatContext(0), sound.get()), a);
    muxer->setVideoStreamIndex(v);
    muxer->setAudioStreamIndex(a);
    // A packet of sound a PES packet, each with its time stamp to read back.
    for (AVFormatContext* context : {muxer->getFormatContext(), muxer->getLowFormatContext(0)})
        ASSERT_GE(av_opt_set(context, "pes_payload_size", "0", AV_OPT_SEARCH_CHILDREN), 0);
    // The PES option has to be in place by now, because the muxer takes its options when the
    // header is written.
    ASSERT_TRUE(muxer->writeHeader());
    const int64_t lead = 135000;
    int64_t next = 0;
    for (int frame = 0; frame < 25 * 15; ++frame) {
        // Before frame 0 this writes the 38 sound packets from 0 to 133200, the last multiple of
        // 3600 within 135000; after that one packet goes ahead of each picture.
        for (; next <= frame * kFrame + lead; next += kFrame)
            ASSERT_TRUE(audio(next)) << next;
        ASSERT_TRUE(video(frame * kFrame, frame % 25 == 0));
        ASSERT_TRUE(video(frame * kFrame, frame % 25 == 0, 300));
    }
    ASSERT_TRUE(muxer->writeTrailer());
    // Cuts at 1, 2, 4, 6 and 10 s, the last segment from 10 s to the end.
    ASSERT_EQ(owner.segments.size(), 12u);
    for (size_t i = 0; i < owner.segments.size(); ++i) {
        // The context is allocated by hand so that its flags are set before the file is opened.
        // They keep libavformat from parsing frames and filling in time stamps, so the values
        // compared are those stored in the file.
        AVFormatContext* file = avformat_alloc_context();
        ASSERT_TRUE(file);
        file->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        ASSERT_EQ(avformat_open_input(&file, path(i).c_str(), nullptr, nullptr), 0) << path(i);
        AVPacket* packet = av_packet_alloc();
        // Starting values that any real time stamp replaces; if last keeps its value, the file
        // held no sound.
        int64_t picture = INT64_MAX, first = INT64_MAX, last = INT64_MIN;
        while (av_read_frame(file, packet) >= 0) {
            const bool isSound = file->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            if (isSound) {
                first = std::min(first, packet->pts);
                last = std::max(last, packet->pts);
            } else if (packet->pts != AV_NOPTS_VALUE) {
                // Pictures without a time stamp are left out above, since AV_NOPTS_VALUE is the
                // smallest int64_t and would win every minimum.
                picture = std::min(picture, packet->pts);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&file);
        // Read back with the container's offset: times count from the
        // file's first picture.
        ASSERT_NE(last, INT64_MIN) << path(i);
        EXPECT_GE(first, picture) << path(i);
        // Main and twin files alternate, so entries 0 and 1 are segment 1, and entries 10 and 11
        // are segment 6.
        const auto number = static_cast<uint32_t>(i / 2 + 1);
        if (i + 2 < owner.segments.size()) {
            // Milliseconds times 90 give ticks: segment 1 lasts 1000 ms, so its sound must end
            // before picture + 90000.
            EXPECT_LT(last, picture + static_cast<int64_t>(kiv::streamer::SegmentGrid::lengthMs(number)) * 90)
                << path(i);
        } else {
            // The last segment runs from frame 250 to frame 374, which is 124 frames after its
            // first picture. Sound later than that can only come from the 1.5 s lead.
            EXPECT_GT(last, picture + 124 * kFrame) << path(i) << ": the sound held at the end is written";
        }
    }
    muxer->close();
}

// Without video there is no key frame to wait for, so a sound packet makes the cut itself.
TEST_F(SegmentedTest, AudioOnlyStreamCutsOnAudio)
{
    open(0, false);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader(false);
    // 24 ms frames in 1/90000: the first beyond 1 s cuts.
    const int64_t step = 2160;
    // Declared outside the loop because the checks below need it. The limit of 1000 stops the loop
    // if no cut ever comes.
    int frame = 0;
    for (; owner.segments.empty() && frame < 1000; ++frame)
        ASSERT_TRUE(audio(frame * step));
    // 90000 / 2160 is 41 in integers. Packet 41 is at 88560, still short of 1 s; packet 42, at
    // 90720, cuts, and that is also the segment's length.
    EXPECT_EQ(frame - 1, 90000 / step + 1);
    EXPECT_EQ(owner.segments[0].duration, (frame - 1) * step);
    muxer->close();
}

// Seeks forwards, backwards and twice to the same place, and expects the file of the right number
// each time. For example, 6500 ms lies between the cuts at 6 and 10 s, so it belongs to segment 5.
TEST_F(SegmentedTest, ResetPositionNumbersFromTheSeekTarget)
{
    struct Case {
        uint64_t ms;
        int number;
    };
    open(1);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader();
    // The number of the segment that holds the time: a segment's own start
    // (where the HTTP output seeks for it) gives that segment.
    for (const Case& c : {Case{25000, 7}, Case{0, 1}, Case{0, 1}, Case{99999, 14}, Case{70000, 12}, Case{6500, 5}}) {
        // The order of a seek on a running stream: output is suspended first, then the position is
        // set. The key frame written afterwards proves that the stream works again.
        muxer->suspendOutput();
        muxer->resetPosition(c.ms);
        const std::string name = base() + "-" + std::to_string(c.number);
        EXPECT_TRUE(fs::exists(name + ".ts")) << c.ms;
        EXPECT_TRUE(fs::exists(name + "-low-300.ts")) << c.ms;
        EXPECT_TRUE(video(static_cast<int64_t>(c.ms) * 90, true)) << c.ms;
    }
    EXPECT_TRUE(owner.segments.empty()) << "a seek announces nothing";
    muxer->close();
    EXPECT_TRUE(fs::is_empty(cacheBase.cache()));
}

// Seeks, with and without suspending, come here before any stream exists. The header must still
// work afterwards and the numbering must keep the seek target.
TEST_F(SegmentedTest, SeeksBeforeTheHeaderLeaveAWorkingStream)
{
    open(1);
    ASSERT_EQ(init(), 0);
    muxer->resetPosition(30000);
    muxer->suspendOutput();
    muxer->resetPosition(30000);
    addStreamsAndHeader();
    EXPECT_TRUE(video(0, true));
    EXPECT_TRUE(video(0, true, 300));
    EXPECT_TRUE(muxer->writeTrailer());
    ASSERT_EQ(owner.segments.size(), 2u);
    // The number comes from the seek to 30000 ms, not from the packet's time stamp, which is 0.
    EXPECT_EQ(path(0), base() + "-8.ts");
    EXPECT_TRUE(startsWithTables(fileBytes(base() + "-8.ts")));
    EXPECT_TRUE(startsWithTables(fileBytes(base() + "-8-low-300.ts")));
    muxer->close();
    EXPECT_TRUE(fs::is_empty(cacheBase.cache()));
}

// Two independent cases: a packet for a bitrate no twin has counts as a success but is written
// nowhere, and without key frames a segment grows past its planned end instead of being cut.
TEST_F(SegmentedTest, UnknownTwinBitrateIsDroppedAndMissingKeyFramesGrowTheSegment)
{
    open(1);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader();
    EXPECT_TRUE(video(0, true, 999));
    // Checked before any valid twin packet is sent, so a single byte here would come from the
    // packet with bitrate 999.
    EXPECT_EQ(fs::file_size(base() + "-1-low-300.ts"), 0u);
    EXPECT_TRUE(video(0, true));
    for (int frame = 1; frame < 25 * 30; ++frame)
        ASSERT_TRUE(video(frame * kFrame, false));
    EXPECT_TRUE(owner.segments.empty());
    // Each of the 750 pictures takes at least one 188-byte packet, which makes 141000 bytes; the
    // tables come on top, hence strictly greater.
    EXPECT_GT(fs::file_size(base() + "-1.ts"), 188u * 25 * 30);
    muxer->close();
}

TEST_F(SegmentedTest, TwinCountAboveFourIsLimited)
{
    open(9, true, {300, 400, 500, 600});
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(muxer->getTwinCount(), 4);
    EXPECT_NE(muxer->getLowFormatContext(3), nullptr);
    // The main file and four twins. All of them exist after init alone, without streams or a
    // header.
    EXPECT_EQ(muxer->getSegmentFiles().size(), 5u);
    EXPECT_TRUE(fs::exists(base() + "-1-low-600.ts"));
    muxer->close();
}

// A second muxer is given a stamp whose names are partly taken. It must move to another stamp,
// leave existing files untouched, and delete only its own files on close.
TEST_F(SegmentedTest, TakenNamesAreNeverWrittenAndANewStampIsTaken)
{
    open(1);
    ASSERT_EQ(init(), 0);
    addStreamsAndHeader();
    ASSERT_TRUE(video(0, true));
    // Puts the frame on disk, so that the bytes read now can be compared with the file after the
    // other muxer has run.
    muxer->flush();
    const std::string firstBytes = fileBytes(base() + "-1.ts");
    ASSERT_FALSE(firstBytes.empty());

    struct Case {
        const char* name;
        bool plantLink; ///< a link under the new stream's first twin name, else a stream of the same stamp
    };
    for (const Case& c : {Case{"same stamp as a running stream", false}, Case{"planted link", true}}) {
        // In the link case the stamp is moved by 5000, away from the running stream's, so the main
        // file's name is free and only the twin's is taken.
        const uint32_t stamp = c.plantLink ? muxer->getSegmentStamp() + 5000 : muxer->getSegmentStamp();
        const std::string target = cacheBase.path() + "/target";
        std::ofstream(target) << "keep";
        if (c.plantLink)
            fs::create_symlink(target, cacheBase.cache() + "/segment-" + std::to_string(stamp) + "-1-low-300.ts");
        StubOwner otherOwner;
        MpegTSSegmentedMuxer other(&otherOwner, profile());
        // Has to come before init, which picks the names and creates the files. The shared profile
        // gives this muxer the same 300 twin, matching the planted name.
        other.setSegmentStamp(stamp);
        ASSERT_EQ(other.init(), 0) << c.name;
        EXPECT_NE(other.getSegmentStamp(), stamp) << c.name;
        EXPECT_EQ(fileBytes(target), "keep") << c.name;
        EXPECT_EQ(fileBytes(base() + "-1.ts"), firstBytes) << c.name;
        other.close();
        EXPECT_TRUE(fs::exists(base() + "-1.ts")) << c.name << ": another stream's files stay";
        EXPECT_EQ(fileBytes(target), "keep") << c.name;
    }
    muxer->close();
}

TEST_F(SegmentedTest, RefusedCacheFolderFailsTheStream)
{
    codectest::LogCapture log;
    // A cache folder that is a link elsewhere is refused.
    const std::string elsewhere = cacheBase.path() + "/elsewhere";
    fs::create_directory(elsewhere);
    // The link must be there before init gets to use the cache folder.
    fs::create_directory_symlink(elsewhere, cacheBase.cache());
    open(1);
    EXPECT_EQ(init(), -1);
    EXPECT_TRUE(muxer->getSegmentFiles().empty());
    // After the failed init, writing reports failure and close can still be called; neither leaves
    // anything in the folder behind the link.
    EXPECT_FALSE(video(0, true));
    muxer->close();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const std::string text = log.text();
    EXPECT_NE(text.find("MpegTSSegmentedMuxer::init : could not open temp file"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
}
