/*
 * Checks stream descriptions and the audio and video packet descriptions inside them: defaults,
 * text and parameter setters, the bitrate sum, the format tables, and the copies between input,
 * requested and output kinds. Most copy checks run fill on a source, copy it in one way and hand
 * the result to expectContent, so those two helpers must agree value by value. Protocol, stream
 * text, RTP flag and the extra stream values stay out of expectContent, because an input
 * description does not carry them; the tests check them separately. Each test builds its own
 * descriptions and shares no state with the others.
 */
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kiv::streamer;

namespace {

// Fills every field of an output description with values unlike the defaults.
void fill(OutputStreamDescription& d)
{
    d.setType(TRANSPORT_STREAM);
    d.setFormat("mpegts");
    d.setStreamText("/tmp/out.ts");
    d.setExtraStreamValue(3);
    // Must follow setStreamText, which switches the protocol to 4 when it gets a non-empty text.
    // In the other order the description would hold 4 and the later checks for 2 would fail.
    d.setProtocol(2);
    d.setRtp(true);
    d.setExtraStreamSize(1400);
    // The keys are mixed and upper case here and are looked up as VIDEOBITRATE and b in
    // expectContent, so each lookup also proves that case is ignored.
    d.setParameter("videoBitrate", "500");
    d.setParameter("B", "2");
    AudioPacketDescription* a = d.getAudioDescription();
    a->setCodec("aac");
    a->setCodecConfig("1190");
    a->setBitrate(64000);
    a->setNumber(4096);
    a->setFlagA(true);
    a->setFlagB(true);
    a->setCompression(SAMPLE_ADPCM);
    a->setBitsPerSample(16);
    a->setSampleRate(44100);
    a->setChannels(2);
    a->setExtraAudioValue(9);
    VideoPacketDescription* v = d.getVideoDescription();
    v->setCodec("h264");
    v->setCodecConfig("profile-level-id=42");
    v->setBitrate(700000);
    v->setNumber(1);
    // Only the first flag is set for video, while audio gets both. A copy that swaps or merges the
    // two flags therefore shows up in the video part.
    v->setFlagA(true);
    v->setAspectX(16);
    v->setAspectY(9);
    v->setWidth(640);
    v->setHeight(360);
    v->setExtraVideoValue(1);
    v->setFrameRate(25.0);
    v->setExtraVideoFlag(true);
    v->setPixelFormat(PIXEL_YUV420P);
}

// The content every copy carries: type, format, parameters, audio and video.
void expectContent(StreamDescription& d, AudioPacketDescription* a, VideoPacketDescription* v)
{
    EXPECT_EQ(d.getType(), TRANSPORT_STREAM);
    EXPECT_STREQ(d.getFormat(), "mpegts");
    EXPECT_STREQ(d.getParameter("VIDEOBITRATE"), "500");
    EXPECT_STREQ(d.getParameter("b"), "2");
    // No setter stores this value; it is the sum of both parts, 64000 + 700000 = 764000. A copy
    // that loses either bitrate fails here as well.
    EXPECT_EQ(d.getBitrate(), 764000);
    EXPECT_STREQ(a->getCodec(), "aac");
    EXPECT_STREQ(a->getCodecConfig(), "1190");
    EXPECT_EQ(a->getBitrate(), 64000);
    EXPECT_EQ(a->getNumber(), 4096);
    EXPECT_TRUE(a->getFirstFlag());
    EXPECT_TRUE(a->getFlagB());
    EXPECT_EQ(a->getCompression(), SAMPLE_ADPCM);
    EXPECT_EQ(a->getBitsPerSample(), 16);
    EXPECT_EQ(a->getSampleRate(), 44100);
    EXPECT_EQ(a->getChannels(), 2);
    EXPECT_EQ(a->getExtraAudioValue(), 9);
    EXPECT_STREQ(v->getCodec(), "h264");
    EXPECT_STREQ(v->getCodecConfig(), "profile-level-id=42");
    EXPECT_EQ(v->getBitrate(), 700000);
    EXPECT_EQ(v->getNumber(), 1);
    EXPECT_TRUE(v->getFirstFlag());
    // Left unset by fill, so this is the default surviving the copy.
    EXPECT_FALSE(v->getFlagB());
    EXPECT_EQ(v->getAspectX(), 16);
    EXPECT_EQ(v->getAspectY(), 9);
    EXPECT_EQ(v->getWidth(), 640);
    EXPECT_EQ(v->getHeight(), 360);
    EXPECT_EQ(v->getExtraVideoValue(), 1);
    EXPECT_DOUBLE_EQ(v->getFrameRate(), 25.0);
    EXPECT_TRUE(v->getExtraVideoFlag());
    EXPECT_EQ(v->getPixelFormat(), PIXEL_YUV420P);
    // Derived from the pixel format, not set by fill: YUV420P gives 12.
    EXPECT_EQ(v->getBitsPerPixel(), 12);
}

} // namespace

// Pins what a description holds before any setter runs. Other tests build on these values: a
// converted input description, for instance, must show protocol 0 and extra stream size 1320
// again.
TEST(StreamDescription, NewDescriptionsHoldTheDefaults)
{
    OutputStreamDescriptionInternal out;
    EXPECT_EQ(out.getType(), 0);
    EXPECT_STREQ(out.getFormat(), "");
    EXPECT_FALSE(out.hasAudio());
    EXPECT_FALSE(out.hasVideo());
    EXPECT_EQ(out.getBitrate(), 0);
    EXPECT_EQ(out.getExtraStreamSize(), 1320);
    EXPECT_EQ(out.getProtocol(), 0);
    EXPECT_FALSE(out.isRtp());
    EXPECT_FALSE(out.hasStreamText());
    // Both parts exist from the start, even though hasAudio and hasVideo are false. Absence is
    // expressed by the codec "none", not by a null pointer.
    AudioPacketDescription* a = out.getAudioDescription();
    VideoPacketDescription* v = out.getVideoDescription();
    EXPECT_STREQ(a->getCodec(), "none");
    EXPECT_FALSE(a->isVideo());
    EXPECT_EQ(a->getBitsPerSample(), 8);
    // The default is the lowest 32-bit value, so a 0 set on purpose can be told from a value that
    // was not set.
    EXPECT_EQ(a->getExtraAudioValue(), INT32_MIN);
    EXPECT_STREQ(v->getCodec(), "none");
    EXPECT_TRUE(v->isVideo());
    EXPECT_EQ(v->getAspectX(), 1);
    EXPECT_EQ(v->getAspectY(), 1);
    EXPECT_DOUBLE_EQ(v->getFrameRate(), 0.0);
    EXPECT_EQ(v->getPixelFormat(), PIXEL_RGB24);
    InputStreamDescriptionInternal in;
    EXPECT_FALSE(in.hasAudio());
    EXPECT_EQ(in.getBitrate(), 0);
    RequestedStreamDescriptionInternal req;
    EXPECT_EQ(req.getExtraStreamSize(), 1320);
}

TEST(StreamDescription, ParametersAndCodecs)
{
    InputStreamDescriptionInternal d;
    d.setParameter("videoBitrate", "500");
    EXPECT_STREQ(d.getParameter("VIDEOBITRATE"), "500");
    // An unknown key and a null key both give null, so a caller must check the result before using
    // it as text.
    EXPECT_EQ(d.getParameter("absent"), nullptr);
    EXPECT_EQ(d.getParameter(nullptr), nullptr);
    d.setParameter("VideoBitrate", "600"); // the same key, replaced
    EXPECT_STREQ(d.getParameter("videobitrate"), "600");
    // A null value is stored as an empty text. The key then exists, and a lookup gives "" where an
    // absent key gives null.
    d.setParameter("empty", nullptr);
    EXPECT_STREQ(d.getParameter("EMPTY"), "");
    d.setParameter(nullptr, "ignored");
    // Two entries remain: the bitrate, whose second spelling replaced the first, and the empty
    // one. The null key added nothing.
    EXPECT_EQ(d.store().parameters.size(), 2u);
    // A value taken from the entry it replaces.
    d.setParameter("videobitrate", d.getParameter("videobitrate") + 1);
    // The argument pointed into the stored "600", one character in, which reads "00". The setter
    // has to take its copy before it drops the old value, or it would read freed or overwritten
    // memory.
    EXPECT_STREQ(d.getParameter("videobitrate"), "00");
    // Only A-Z fold.
    d.setParameter("\xC3\x89", "e");
    // The keys are the UTF-8 forms of a capital and a small e with acute accent. They differ in
    // their last byte, 89 against A9, and bytes outside A-Z are compared as they are.
    EXPECT_EQ(d.getParameter("\xC3\xA9"), nullptr);

    d.getVideoDescription()->setCodec("NONE");
    EXPECT_TRUE(d.hasVideo()); // only the exact "none" means no stream
    // Null becomes an empty codec name. Since that is not "none", the audio part now counts as
    // present.
    d.getAudioDescription()->setCodec(nullptr);
    EXPECT_TRUE(d.hasAudio());
    EXPECT_STREQ(d.getAudioDescription()->getCodec(), "");
    d.getVideoDescription()->setCodec("caf\xC3\xA9");
    // The two bytes C3 A9 become the single wide character U+00E9, so the stored codec name is
    // read as UTF-8 and not byte by byte.
    EXPECT_EQ(d.getVideoCodecW(), L"caf\u00e9");
}

// 2147483647 + 1 must wrap to -2147483648. Signed overflow is undefined in C++, so the sum has to
// be formed in unsigned or wider arithmetic and then narrowed.
TEST(StreamDescription, BitrateIsA32BitSum)
{
    InputStreamDescriptionInternal d;
    d.getAudioDescription()->setBitrate(INT32_MAX);
    d.getVideoDescription()->setBitrate(1);
    EXPECT_EQ(d.getBitrate(), INT32_MIN);
}

// An accepted text returns true and forces protocol 4; an empty or null one returns false and
// leaves the protocol alone. Code that sets both must therefore set the protocol last.
TEST(StreamDescription, StreamTextSetsProtocolFour)
{
    OutputStreamDescriptionInternal d;
    // Neither the default 0 nor the 4 of an accepted text, so any change made by a rejected text
    // is visible.
    d.setProtocol(1);
    EXPECT_FALSE(d.setStreamText(""));
    EXPECT_EQ(d.getProtocol(), 1);
    EXPECT_FALSE(d.setStreamText(nullptr));
    EXPECT_EQ(d.getProtocol(), 1);
    EXPECT_TRUE(d.setStreamText("/rec/a.ts"));
    EXPECT_EQ(d.getProtocol(), 4);
    EXPECT_TRUE(d.hasStreamText());
    EXPECT_STREQ(d.getStreamText(), "/rec/a.ts");
}

TEST(StreamDescription, PixelAndSampleFormatTables)
{
    // A null name marks a number without a format; such a number must give 0 bits and no name.
    struct Case {
        int format;
        const char* name;
        int bits;
    };
    // YUV420P needs 12 bits per pixel: 8 for brightness, plus two colour planes at a quarter of
    // the resolution, 2 bits each. YUV422 halves the colour only horizontally, which gives 8 + 4 +
    // 4 = 16.
    const Case cases[] = {{0, "RGB24", 24},   {1, "BGR24", 24},  {2, "RGB32", 32}, {3, "BGR32", 32},
                          {4, "YUV420P", 12}, {5, "YUV422", 16}, {6, nullptr, 0},  {7, nullptr, 0},
                          {-1, nullptr, 0}};
    VideoPacketDescriptionInternal v;
    for (const Case& c : cases) {
        v.setPixelFormat(c.format);
        EXPECT_EQ(v.getBitsPerPixel(), c.bits) << c.format;
        if (c.name) {
            EXPECT_STREQ(pixelFormatName(c.format), c.name);
            EXPECT_EQ(pixelFormatFromName(c.name), c.format);
        } else {
            EXPECT_EQ(pixelFormatName(c.format), nullptr);
        }
    }
    // Names must match exactly here, unlike parameter keys. The failure value -1 cannot be
    // mistaken for a format, as the table above shows it has no name.
    EXPECT_EQ(pixelFormatFromName("rgb24"), -1);
    EXPECT_EQ(pixelFormatFromName(nullptr), -1);
    EXPECT_STREQ(sampleFormatName(SAMPLE_PCM), "PCM");
    EXPECT_STREQ(sampleFormatName(SAMPLE_ADPCM), "ADPCM");
    EXPECT_STREQ(sampleFormatName(SAMPLE_MPEGLAYER3), "MPEGLAYER3");
    EXPECT_EQ(sampleFormatName(3), nullptr);
    EXPECT_EQ(sampleFormatFromName("MPEGLAYER3"), SAMPLE_MPEGLAYER3);
    EXPECT_EQ(sampleFormatFromName("mp3"), -1);
}

// Every copy and conversion, with which delivery fields it carries.
TEST(StreamDescription, CopiesAndConversions)
{
    OutputStreamDescriptionInternal source;
    fill(source);

    // copyTo through the setters: the copied protocol wins over the 4 of the
    // text, and the target's further parameters stay.
    OutputStreamDescriptionInternal target;
    target.setParameter("kept", "yes");
    source.copyTo(&target);
    expectContent(target, target.getAudioDescription(), target.getVideoDescription());
    EXPECT_EQ(target.getProtocol(), 2);
    EXPECT_STREQ(target.getStreamText(), "/tmp/out.ts");
    EXPECT_TRUE(target.isRtp());
    EXPECT_EQ(target.getExtraStreamValue(), 3);
    EXPECT_EQ(target.getExtraStreamSize(), 1400);
    EXPECT_STREQ(target.getParameter("kept"), "yes");

    // The requested clone of an output description carries everything.
    std::unique_ptr<RequestedStreamDescriptionInternal> requested(source.clone());
    expectContent(*requested, requested->getAudioDescription(), requested->getVideoDescription());
    EXPECT_EQ(requested->getProtocol(), 2);
    EXPECT_STREQ(requested->getStreamText(), "/tmp/out.ts");
    EXPECT_TRUE(requested->isRtp());
    EXPECT_EQ(requested->getExtraStreamValue(), 3);
    EXPECT_EQ(requested->getExtraStreamSize(), 1400);

    // So do its conversion to an output description and its own clone.
    std::unique_ptr<OutputStreamDescription> back(requested->toOutputStreamDescription());
    expectContent(*back, back->getAudioDescription(), back->getVideoDescription());
    // The text has now passed through two conversions, and the protocol is still 2 and not 4. Each
    // conversion must therefore keep the protocol from being overridden by the text.
    EXPECT_EQ(back->getProtocol(), 2);
    EXPECT_STREQ(back->getStreamText(), "/tmp/out.ts");
    EXPECT_TRUE(back->isRtp());
    // clone and toOutputStreamDescription hand over new objects that the caller must delete, hence
    // the unique_ptr around each result.
    std::unique_ptr<RequestedStreamDescriptionInternal> again(requested->clone());
    expectContent(*again, again->getAudioDescription(), again->getVideoDescription());
    EXPECT_EQ(again->getExtraStreamSize(), 1400);

    // An input description has no delivery fields to give.
    InputStreamDescriptionInternal input;
    source.copyTo(nullptr); // nothing
    input.setType(TRANSPORT_STREAM);
    input.setFormat("mpegts");
    for (const auto& p : source.store().parameters)
        input.setParameter(p.first.c_str(), p.second.c_str());
    // The getter returns the interface type, while copyTo is called on the internal class. The
    // static_cast is unchecked and relies on the description having created its parts as that
    // class.
    static_cast<AudioPacketDescriptionInternal*>(source.getAudioDescription())->copyTo(input.getAudioDescription());
    static_cast<VideoPacketDescriptionInternal*>(source.getVideoDescription())->copyTo(input.getVideoDescription());
    std::unique_ptr<InputStreamDescription> cloned(input.clone());
    expectContent(*cloned, cloned->getAudioDescription(), cloned->getVideoDescription());
    std::unique_ptr<OutputStreamDescription> converted(input.toOutputStreamDescription());
    expectContent(*converted, converted->getAudioDescription(), converted->getVideoDescription());
    // The delivery fields of the result are the defaults of a new output description, since the
    // input had nothing to put there.
    EXPECT_EQ(converted->getProtocol(), 0);
    EXPECT_FALSE(converted->hasStreamText());
    EXPECT_FALSE(converted->isRtp());
    EXPECT_EQ(converted->getExtraStreamSize(), 1320);

    // Copies are independent of their source.
    source.getVideoDescription()->setCodec("mpeg4");
    source.setParameter("videoBitrate", "1");
    // Both copies were made before the source changed. If they shared texts or parts with it, they
    // would now show "mpeg4" and "1".
    EXPECT_STREQ(target.getVideoDescription()->getCodec(), "h264");
    EXPECT_STREQ(requested->getParameter("videobitrate"), "500");
}

// In a self-copy the source text and the target are the same storage, so clearing the target
// before reading the source would lose the value. Each level is tried: whole description, single
// packet description, common fields and store.
TEST(StreamDescription, CopyingIntoItselfChangesNothing)
{
    OutputStreamDescriptionInternal d;
    fill(d);
    d.copyTo(&d);
    expectContent(d, d.getAudioDescription(), d.getVideoDescription());
    EXPECT_EQ(d.getProtocol(), 2);
    auto* audio = static_cast<AudioPacketDescriptionInternal*>(d.getAudioDescription());
    auto* video = static_cast<VideoPacketDescriptionInternal*>(d.getVideoDescription());
    audio->copyTo(audio);
    video->copyTo(video);
    audio->copyCommonTo(audio);
    d.store().copyAllTo(d.store());
    expectContent(d, d.getAudioDescription(), d.getVideoDescription());
    // Empty texts copy as empty texts.
    OutputStreamDescriptionInternal empty, target;
    empty.getAudioDescription()->setCodec("");
    empty.getVideoDescription()->setCodecConfig(nullptr);
    fill(target);
    // The target was filled first, so every empty or default value has something to overwrite,
    // such as "aac" and "h264". A copy that skipped empty texts would leave those behind.
    empty.copyTo(&target);
    EXPECT_STREQ(target.getAudioDescription()->getCodec(), "");
    EXPECT_STREQ(target.getVideoDescription()->getCodec(), "none");
    EXPECT_STREQ(target.getVideoDescription()->getCodecConfig(), "");
    EXPECT_STREQ(target.getFormat(), "");
    EXPECT_EQ(target.getProtocol(), 0);
    // The empty text replaces "/tmp/out.ts", although an empty text does not touch the protocol.
    EXPECT_STREQ(target.getStreamText(), "");
    EXPECT_STREQ(target.getParameter("videobitrate"), "500"); // further parameters stay
    // Deleting through the interfaces frees the packet descriptions too.
    std::unique_ptr<StreamDescription> owned(new InputStreamDescriptionInternal());
    // Each reset deletes the previous object through a StreamDescription pointer, which needs a
    // virtual destructor. The last one goes at the end of the scope.
    owned.reset(new RequestedStreamDescriptionInternal());
    owned.reset(new OutputStreamDescriptionInternal());
}
