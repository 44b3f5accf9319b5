// The device limits record: one table over the edge cases of the match
// (formats, lists, limits at their bounds, size, bitrates in bits per
// second whether explicit or derived), and copies.

#include "kiv/streamer/AdditionalDeviceInfo.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using kiv::streamer::AdditionalDeviceInfo;
using kiv::streamer::MediumDescriptionInternal;
using kiv::streamer::OutputStreamDescriptionInternal;

namespace {

struct Stream {
    OutputStreamDescriptionInternal d;
    MediumDescriptionInternal m;
    Stream()
    {
        d.setFormat("mpegts");
        d.getVideoDescription()->setCodec("h264");
        d.getVideoDescription()->setWidth(640);
        d.getVideoDescription()->setHeight(360);
        d.getVideoDescription()->setBitrate(800000);
        d.getVideoDescription()->setFrameRate(25.0);
        d.getAudioDescription()->setCodec("aac");
        d.getAudioDescription()->setSampleRate(44100);
        d.getAudioDescription()->setChannels(2);
        d.getAudioDescription()->setBitrate(128000);
        m.setSize(1000000);
        m.setDuration(10000);
    }
};

AdditionalDeviceInfo::StringList list(std::initializer_list<const char*> items)
{
    AdditionalDeviceInfo::StringList out;
    for (const char* i : items)
        out.emplace_back(std::string(i));
    return out;
}

} // namespace

TEST(AdditionalDeviceInfo, MatchesTableOfEdgeCases)
{
    using Setup = std::function<void(AdditionalDeviceInfo&, Stream&)>;
    struct Case {
        const char* name;
        Setup setup;
        int expected;
    };
    const auto ts = [](AdditionalDeviceInfo& r) { r.setFormats(list({"mpegts"})); };
    const Case cases[] = {
        {"default record matches nothing", [](AdditionalDeviceInfo&, Stream&) {}, 0},
        {"format listed, every other list empty", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); }, 16},
        {"audio-only stream, any audio codec",
         [&](AdditionalDeviceInfo& r, Stream& s) {
             ts(r);
             s.d.getVideoDescription()->setCodec("none");
             s.d.getAudioDescription()->setCodec("whatever");
         },
         16},
        {"format is case-sensitive",
         [](AdditionalDeviceInfo& r, Stream&) { r.setFormats(list({"MPEGTS"})); }, 0},
        {"format among several", [](AdditionalDeviceInfo& r, Stream&) { r.setFormats(list({"mp4", "mpegts"})); }, 16},
        {"channels 2 refuses 6",
         [&](AdditionalDeviceInfo& r, Stream& s) {
             ts(r);
             r.setChannels(list({"2"}));
             s.d.getAudioDescription()->setChannels(6);
         },
         0},
        {"empty channels accept 6",
         [&](AdditionalDeviceInfo& r, Stream& s) {
             ts(r);
             s.d.getAudioDescription()->setChannels(6);
         },
         16},
        {"sample rate listed", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setSampleRates(list({"48000", "44100"})); }, 16},
        {"sample rate not listed", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setSampleRates(list({"48000"})); }, 0},
        {"video codec not listed", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setVideoCodecs(list({"mpeg4"})); }, 0},
        {"audio codec listed", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setAudioCodecs(list({"mp3", "aac"})); }, 16},
        {"exact width 640 refuses 320",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setWidth(640); s.d.getVideoDescription()->setWidth(320); }, 0},
        {"exact width 640 refuses 720",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setWidth(640); s.d.getVideoDescription()->setWidth(720); }, 0},
        {"exact width 640 admits 640", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setWidth(640); }, 16},
        {"height above maximum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxHeight(359); }, 0},
        {"height at minimum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMinHeight(360); }, 16},
        {"frame rate above maximum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxFPS(24.99); }, 0},
        {"frame rate below minimum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMinFPS(29.97); }, 0},
        {"video bitrate at its bounds", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setVideoBitrate(800000); }, 16},
        {"video bitrate above maximum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxVideoBitrate(799999); }, 0},
        {"audio bitrate below minimum", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMinAudioBitrate(128001); }, 0},
        {"minimum above maximum never matches",
         [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMinWidth(700); r.setMaxWidth(600); }, 0},
        {"max size admits its own size", [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxSize(1000000); }, 16},
        {"max size refuses one byte more",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMaxSize(1000000); s.m.setSize(1000001); }, 0},
        // 1000000 bytes in 10 s derive 100000 bytes/s, that is 800000 bit/s.
        {"derived bitrate counts in bits: at the maximum",
         [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxBitrate(800000); }, 16},
        {"derived bitrate counts in bits: a maximum of 8x bytes/s - 1 refuses",
         [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxBitrate(799999); }, 0},
        {"derived bitrate counts in bits: the bytes figure as limit refuses",
         [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMaxBitrate(100000); }, 0},
        {"explicit bitrate as it is",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMaxBitrate(100000); s.m.setBitrate(100000); }, 16},
        {"explicit bitrate above the maximum",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMaxBitrate(100000); s.m.setBitrate(100001); }, 0},
        {"derived bitrate below the minimum",
         [&](AdditionalDeviceInfo& r, Stream&) { ts(r); r.setMinBitrate(800001); }, 0},
        {"a medium without bitrate passes any maximum",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMaxBitrate(1); s.m.setDuration(1000); }, 16},
        {"a medium without bitrate fails any minimum",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMinBitrate(1); s.m.setDuration(1000); }, 0},
        {"a negative bitrate is a huge unsigned one",
         [&](AdditionalDeviceInfo& r, Stream& s) { ts(r); r.setMaxAudioBitrate(320000); s.d.getAudioDescription()->setBitrate(-1); }, 0},
    };
    for (const Case& c : cases) {
        AdditionalDeviceInfo record;
        Stream stream;
        c.setup(record, stream);
        EXPECT_EQ(record.matches(&stream.d, &stream.m), c.expected) << c.name;
        // A copy decides the same.
        AdditionalDeviceInfo copy(record);
        EXPECT_EQ(copy.matches(&stream.d, &stream.m), c.expected) << c.name << " (copy)";
        AdditionalDeviceInfo assigned;
        assigned = record;
        EXPECT_EQ(assigned.matches(&stream.d, &stream.m), c.expected) << c.name << " (assigned)";
    }
}

TEST(AdditionalDeviceInfo, ListsAreModifiableInPlaceAndSettersCopy)
{
    AdditionalDeviceInfo record;
    AdditionalDeviceInfo::StringList formats = list({"flv"});
    record.setFormats(formats);
    formats.emplace_back(std::string("mpegts"));
    EXPECT_EQ(record.getFormats().size(), 1u) << "the setter took a copy";
    record.getFormats().emplace_back(std::string("mpegts"));
    Stream stream;
    EXPECT_EQ(record.matches(&stream.d, &stream.m), 16);
    EXPECT_EQ(record.matches(nullptr, &stream.m), 0);
    EXPECT_EQ(record.matches(&stream.d, nullptr), 0);
}
