#include "kiv/streamer/CapabilityMatch.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/MimeTypes.h"

#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

using kiv::streamer::MediumDescription;
using kiv::streamer::MediumDescriptionInternal;

namespace {

void writeFile(const std::string& path, size_t bytes) { std::ofstream(path) << std::string(bytes, 'x'); }

} // namespace

TEST(MediumDescription, NewDescriptionIsEmpty)
{
    MediumDescriptionInternal d;
    EXPECT_STREQ(d.getUrl(), "");
    EXPECT_STREQ(d.getProtocol(), "");
    EXPECT_STREQ(d.getExtension(), "");
    EXPECT_STREQ(d.getMimeType(), "");
    EXPECT_EQ(d.getSize(), 0u);
    EXPECT_EQ(d.getDuration(), 0u);
    EXPECT_EQ(d.getBitrate(), 0u);
    EXPECT_EQ(d.getWidth(), 0);
    EXPECT_FALSE(d.isSeekable());
    EXPECT_FALSE(d.isLive());
    EXPECT_FALSE(d.getExtraFlag());
    EXPECT_EQ(d.getMetadata(), static_cast<kiv::streamer::MapGeneric*>(&d));
    EXPECT_TRUE(d.metadata().empty());
}

// Each row: the URL given, then what processUrl derives. No network: http
// rows point at a port nothing listens on, so their HEAD request fails.
TEST(MediumDescription, ProcessUrlSteps)
{
    TempRoot root;
    const std::string dir = root.path();
    writeFile(dir + "/a.mp3", 1234);
    writeFile(dir + "/buf.ts", 188);
    ::mkdir((dir + "/folder.d").c_str(), 0700);
    const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
    struct Case {
        std::string url;
        std::string wantUrl, protocol, extension;
        uint64_t size;
    };
    const Case cases[] = {
        {dir + "/a.mp3", dir + "/a.mp3", "file://", "mp3", 1234},
        {"file://" + dir + "/a.mp3", dir + "/a.mp3", "file://", "mp3", 1234},
        {"file://" + dir + "/folder.d", dir + "/folder.d", "file://", "d", 0},
        {"bytestream://" + dir + "/buf.ts", "bytestream://" + dir + "/buf.ts", "bytestream://", "ts", 188},
        {"bytestream://" + dir + "/missing.ts", "bytestream://" + dir + "/missing.ts", "bytestream://", "ts", 0},
        {"file://relative/b.ogg", "relative/b.ogg", "file://", "ogg", 0},
        {dir + "/missing.wav", dir + "/missing.wav", "file://", "wav", 0},
        {"noscheme.avi", "noscheme.avi", "file://", "avi", 0},
        {"://x/y.mkv", "://x/y.mkv", "file://", "mkv", 0},
        {"mms://host/live", "mms://host/live", "mms://", "", 0},
        {"rtsp://host/s.sdp?a.b", "rtsp://host/s.sdp?a.b", "rtsp://", "b", 0},
        {closed + "/stream.mp3?x=1", closed + "/stream.mp3?x=1", "http://", "mp3", 0},
        {closed + "/dir.v2/file", closed + "/dir.v2/file", "http://", "", 0},
        {"", "", "file://", "", 0},
        {"caf\xC3\xA9/\xFF\xFE.flac", "caf\xC3\xA9/\xFF\xFE.flac", "file://", "flac", 0},
    };
    for (const Case& c : cases) {
        MediumDescriptionInternal d(c.url.c_str());
        EXPECT_EQ(d.getUrl(), c.wantUrl) << c.url;
        EXPECT_EQ(d.getProtocol(), c.protocol) << c.url;
        EXPECT_EQ(d.getExtension(), c.extension) << c.url;
        EXPECT_EQ(d.getSize(), c.size) << c.url;
        EXPECT_STREQ(d.getMimeType(), "") << c.url;
    }
}

TEST(MediumDescription, SizeStaysWhenNoFileIsFound)
{
    MediumDescriptionInternal d;
    d.setSize(99);
    d.setMimeType("audio/flac");
    d.setUrl("nowhere/x.flac");
    EXPECT_EQ(d.getSize(), 99u);
    EXPECT_STREQ(d.getMimeType(), "audio/flac"); // a local medium keeps its MIME type
    d.setUrl("mms://host/x");
    EXPECT_STREQ(d.getMimeType(), ""); // any other protocol clears it
    EXPECT_EQ(d.getSize(), 99u);
}

TEST(MediumDescription, ExtensionFromMimeType)
{
    struct Case {
        const char* mime;
        const char* extension;
    };
    const Case cases[] = {
        {"video/x-ms-wmv", "asf"},  {"audio/x-ms-wma", "asf"},    {"video/x-ms-asf", "asf"},
        {"video/x-flv", "flv"},     {"application/x-fla", "flv"}, {"video/mp4", "mov"},
        {"video/quicktime", "mov"}, {"video/x-m4v", "mov"},       {"audio/m4a", "mov"},
        {"video/3gpp", "mov"},      {"audio/mpeg", "mp3"},        {"video/mpeg", "mpeg"},
        {"application/mpeg", "mpeg"}, {"wmv/other", ""},          {"flvideo", ""},
        {"mpeg", ""},               {"audio/ogg", ""},            {"", ""},
        {"video/MP4", ""},          {"x/wmv flv", "asf"},         {"audio/mp4", "mov"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kiv::streamer::extensionFromMimeType(c.mime), c.extension) << c.mime;
}

TEST(MediumDescription, DerivedBitrateIsBytesPerWholeSecond)
{
    struct Case {
        uint64_t bitrate, size, duration, want;
    };
    const Case cases[] = {
        {0, 10000000, 1000, 0},     {0, 10000000, 1999, 10000000}, {0, 10000000, 4000, 2500000},
        {0, 10000000, 0, 0},        {128000, 10000000, 4000, 128000}, {0, 0, 5000, 0},
    };
    for (const Case& c : cases) {
        MediumDescriptionInternal d;
        d.setBitrate(c.bitrate);
        d.setSize(c.size);
        d.setDuration(c.duration);
        EXPECT_EQ(d.getBitrate(), c.want) << c.size << "/" << c.duration;
    }
}

TEST(MediumDescription, MetadataKeysAreLowerCased)
{
    MediumDescriptionInternal d;
    d.setMetadata("Title", "x");
    EXPECT_STREQ(d.getValue("TITLE"), "x");
    EXPECT_STREQ(d.getMetadata()->getValue("title"), "x");
    d.setMetadataW(L"Recording", L"\u00e9t\u00e9");
    EXPECT_STREQ(d.getValue("recording"), "\xC3\xA9t\xC3\xA9");
    d.removeMetadataW(L"title");
    EXPECT_EQ(d.getValue("Title"), nullptr);
    d.removeMetadataW(L"absent"); // changes nothing
    EXPECT_EQ(d.metadata().size(), 1u);
    // Only A-Z fold: a non-ASCII capital stays a key of its own.
    d.setMetadata("\xC3\x89T\xC3\x89", "1");
    EXPECT_EQ(d.getValue("\xC3\xA9t\xC3\xA9"), nullptr);
    EXPECT_STREQ(d.getValue("\xC3\x89t\xC3\x89"), "1");
    // Ill-formed UTF-8 in a key or value: stored as U+FFFD, found by the same key.
    d.setMetadata("Bad\xFF", "v\xFE");
    EXPECT_STREQ(d.getValue("BAD\xFF"), "v\xEF\xBF\xBD");
    // Null texts: an empty key and value, no crash.
    d.setMetadata(nullptr, nullptr);
    EXPECT_STREQ(d.getValue(""), "");
    EXPECT_EQ(d.getValue(nullptr), nullptr);
}

TEST(MediumDescription, NullTextsAreStoredEmpty)
{
    MediumDescriptionInternal d;
    d.setTitle("t");
    d.setTitle(nullptr);
    d.setAuthor(nullptr);
    d.setMimeType(nullptr);
    d.setUrl(nullptr);
    EXPECT_STREQ(d.getTitle(), "");
    EXPECT_STREQ(d.getAuthor(), "");
    EXPECT_STREQ(d.getProtocol(), "file://");
    // A text that lies in the field it replaces.
    d.setAlbum("album");
    d.setAlbum(d.getAlbum());
    EXPECT_STREQ(d.getAlbum(), "album");
    d.setAlbum(d.getAlbum() + 2);
    EXPECT_STREQ(d.getAlbum(), "bum");
}

TEST(MediumDescription, CopyTakesEveryFieldAndTheDerivedBitrate)
{
    TempRoot root;
    writeFile(root.path() + "/clip.flv", 4000);
    MediumDescriptionInternal source((root.path() + "/clip.flv").c_str());
    source.setDuration(2000);
    source.setExtension("forced");
    source.setProtocol("custom://");
    source.setAuthor("a");
    source.setTitle("t");
    source.setAlbum("al");
    source.setExtraText1("e1");
    source.setExtraText2("e2");
    source.setChannel("c");
    source.setExtraNumber1(-5);
    source.setExtraNumber2(7);
    source.setExtraFlag(true);
    source.setSeekable(true);
    source.setLive(true);
    source.setWidth(640);
    source.setHeight(360);
    source.setMimeType("video/x-flv");
    source.setMetadata("Key", "value");

    std::unique_ptr<MediumDescription> copy(new MediumDescriptionInternal(static_cast<const MediumDescription*>(&source)));
    EXPECT_STREQ(copy->getUrl(), source.getUrl());
    EXPECT_STREQ(copy->getExtension(), "forced");
    EXPECT_STREQ(copy->getProtocol(), "custom://");
    EXPECT_STREQ(copy->getAuthor(), "a");
    EXPECT_STREQ(copy->getTitle(), "t");
    EXPECT_STREQ(copy->getAlbum(), "al");
    EXPECT_STREQ(copy->getExtraText1(), "e1");
    EXPECT_STREQ(copy->getExtraText2(), "e2");
    EXPECT_STREQ(copy->getChannel(), "c");
    EXPECT_EQ(copy->getExtraNumber1(), -5);
    EXPECT_EQ(copy->getExtraNumber2(), 7);
    EXPECT_TRUE(copy->getExtraFlag());
    EXPECT_TRUE(copy->isSeekable());
    EXPECT_TRUE(copy->isLive());
    EXPECT_EQ(copy->getWidth(), 640);
    EXPECT_EQ(copy->getHeight(), 360);
    EXPECT_STREQ(copy->getMimeType(), "video/x-flv");
    EXPECT_STREQ(copy->getMetadata()->getValue("key"), "value");
    EXPECT_EQ(copy->getSize(), 4000u);
    EXPECT_EQ(copy->getDuration(), 2000u);
    // 4000 bytes over 2 s, now explicit: a later size does not change it.
    EXPECT_EQ(copy->getBitrate(), 2000u);
    copy->setSize(1);
    EXPECT_EQ(copy->getBitrate(), 2000u);
    // Copies are independent.
    source.setTitle("changed");
    EXPECT_STREQ(copy->getTitle(), "t");

    MediumDescriptionInternal fromNull(static_cast<const MediumDescription*>(nullptr));
    EXPECT_STREQ(fromNull.getUrl(), "");
    EXPECT_STREQ(fromNull.getProtocol(), "");
}

TEST(MediumDescription, FromRequestPairs)
{
    TempRoot root;
    writeFile(root.path() + "/song.mp3", 300);
    const MediumDescriptionInternal::RequestPairs pairs = {
        {"Path", root.path() + "/song.mp3"}, {"Title", "first"}, {"TITLE", "second"}, {"Author", "au"},
        {"Album", "al"}, {"Channel", "ch"}, {"MimeType", "audio/mpeg"}, {"Other", "o"}};
    MediumDescriptionInternal d(pairs);
    EXPECT_STREQ(d.getUrl(), (root.path() + "/song.mp3").c_str());
    EXPECT_STREQ(d.getProtocol(), "file://");
    EXPECT_STREQ(d.getExtension(), "mp3");
    EXPECT_EQ(d.getSize(), 300u);
    EXPECT_STREQ(d.getTitle(), "second"); // a later pair wins
    EXPECT_STREQ(d.getAuthor(), "au");
    EXPECT_STREQ(d.getAlbum(), "al");
    EXPECT_STREQ(d.getChannel(), "ch");
    EXPECT_STREQ(d.getMimeType(), "audio/mpeg");
    EXPECT_STREQ(d.getValue("other"), "o");
    EXPECT_EQ(d.getDuration(), 300000u); // no "duration" pair

    struct Case {
        const char* duration;
        uint64_t want;
    };
    for (const Case c : {Case{"", 300000}, Case{"4500", 4500}, Case{"0", 0}}) {
        MediumDescriptionInternal withDuration(MediumDescriptionInternal::RequestPairs{{"Duration", c.duration}});
        EXPECT_EQ(withDuration.getDuration(), c.want) << c.duration;
        EXPECT_STREQ(withDuration.getProtocol(), "file://");
    }
}

TEST(MediumDescription, MatchCapabilities)
{
    MediumDescriptionInternal d("mms://host/clip.flv");
    struct Case {
        std::list<std::wstring> protocols, formats;
        int want;
    };
    const Case cases[] = {
        {{L"mms://"}, {L"*"}, 1},         {{L"MMS://"}, {L"FLV"}, 2},     {{L"*"}, {L"flv"}, 1},
        {{L"http://"}, {L"flv"}, 0},      {{L"mms://"}, {L"mp4"}, 0},     {{}, {L"flv"}, 0},
        {{L"http://", L"*"}, {L"mp4", L"flv"}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.matchCapabilities(c.protocols, c.formats), c.want);
    // An empty protocol and extension match any list.
    MediumDescriptionInternal empty;
    EXPECT_EQ(empty.matchCapabilities({}, {}), 2);
    EXPECT_EQ(kiv::streamer::matchCapability({L"a"}, L""), 2);
}

TEST(ErrorInternal, StoresCodeAndMessage)
{
    std::unique_ptr<kiv::streamer::Error> e(new kiv::streamer::ErrorInternal());
    EXPECT_EQ(e->getCode(), 0);
    EXPECT_STREQ(e->getMessage(), "");
    EXPECT_EQ(e->setCode(404), 404);
    e->setMessage("cannot open");
    EXPECT_EQ(e->getCode(), 404);
    EXPECT_STREQ(e->getMessage(), "cannot open");
    e->setMessage(e->getMessage() + 7);
    EXPECT_STREQ(e->getMessage(), "open");
    e->setMessage(nullptr);
    EXPECT_STREQ(e->getMessage(), "");
}
