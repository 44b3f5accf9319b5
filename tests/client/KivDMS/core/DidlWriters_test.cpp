// The DIDL-Lite elements of containers, music, video and photos, as golden
// texts: order, optional parts, units, escaping and the device rules.
#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/ProtocolInfo.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/Search.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/foundation/Utf8.h"

#include "DidlTestSupport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

using didltest::imageUrl;

// Items and containers are built by hand, written with toDidlString and compared with the expected
// text, whole in the golden cases and by searched pieces in the others. The fixture's directory
// supplies the image service, while the expected art URLs are put together separately by
// didltest::imageUrl. The player a text is written for comes from profile(), because sizes and
// container classes depend on it. Where a table of values is enough, tests call DidlWriter's
// functions directly. Finished texts also go through xmllint, which must be installed for those
// tests to pass.
const std::string kMs = " xmlns:microsoft=\"urn:schemas-microsoft-com:WMPNSS-1-0/\"";

// Golden texts take their protocolInfo from the format table itself, so they check where it stands
// in the element, not what it says. The tests on file URLs and JPEG profiles spell the value out.
std::string protocol(DlnaMediaType type, const wchar_t* extension)
{
    return getProtocolInfo(type, extension).toString();
}

// The video box (720x576) and the image box (640x480) differ on purpose of the checks: a writer
// that took the wrong one would print the wrong resolution. The quirks are derived from the same
// agent text, so agent and quirks must be set together.
boost::shared_ptr<DeviceInfo> profile(const std::wstring& agent = L"", const std::wstring& x = L"720",
                                      const std::wstring& y = L"576")
{
    auto device = boost::make_shared<DeviceInfo>();
    device->userAgent = agent;
    device->quirks = kiv::players::PlayerQuirks::of(wideToUtf8(agent));
    // An empty side leaves the key out of the profile altogether instead of storing an empty
    // value, which is how the cases without a box are made.
    if (!x.empty()) device->profile[L"x"] = x;
    if (!y.empty()) device->profile[L"y"] = y;
    device->imageWidth = 640;
    device->imageHeight = 480;
    return device;
}

// A lone element uses the dc and upnp prefixes without declaring them, so it is put inside a
// DIDL-Lite root that does before it is parsed. On failure the parser's complaint and the element
// are both printed.
void expectWellFormed(const std::string& element)
{
    std::string error;
    EXPECT_TRUE(didltest::wellFormed(didltest::didlDocument(element), error)) << error << "\n" << element;
}

/// A back-end that is never asked: it only makes a container searchable.
class IdleSearch : public Search {
public:
    // Throwing turns any query made while a container is being written into a test failure.
    void executeSearch(const SearchQuery&, SearchResult&) override { throw std::logic_error("not asked"); }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string&, const std::string&, int) override
    {
        throw std::logic_error("not asked");
    }
};

// Each test gets its own root and directory. Members are built in this order and destroyed in
// reverse, so the folder outlives the directory, and the directory outlives the items a test body
// creates with a plain pointer to it.
struct Fixture : ::testing::Test {
    TempRoot root;
    didltest::Directory directory;

    // The source is passed raw and the finished URL is escaped, in that order. A source containing
    // "://" goes into the URL as a hex key, any other as its percent-encoded id, so the caller
    // need not say which kind it has.
    std::string icons(const std::string& source)
    {
        return "<upnp:icon>" + IXmlUtils::escape(imageUrl(*directory.images, source, 32, 32, true)) +
               "</upnp:icon><upnp:albumArtURI>" +
               IXmlUtils::escape(imageUrl(*directory.images, source, 200, 200, true)) + "</upnp:albumArtURI>";
    }
};

using MusicTest = Fixture;

TEST_F(MusicTest, GoldenTexts)
{
    struct Case {
        const char* name;
        std::function<void(UpnpBrowseAudio&)> fill;
        StreamInfo stream;
        std::string expected; // after the icons, up to the end
    };
    // The inner elements are XML carried as text, hence the escaped brackets inside desc. Three
    // stars stand as 3 in the two star fields and as 59 in the two others.
    const std::string rating3 =
        "<desc id=\"UserRating\"" + kMs +
        ">&lt;microsoft:userRatingInStars&gt;3&lt;/microsoft:userRatingInStars&gt;"
        "&lt;microsoft:userEffectiveRatingInStars&gt;3&lt;/microsoft:userEffectiveRatingInStars&gt;"
        "&lt;microsoft:userRating&gt;59&lt;/microsoft:userRating&gt;"
        "&lt;microsoft:userEffectiveRating&gt;59&lt;/microsoft:userEffectiveRating&gt;</desc>";
    // The bitrate is kbit/s times 1000 / 8: 128 gives 16000 and 320 gives 40000. The duration
    // 3723004 ms is 1 h (3600000), 2 min (120000), 3 s and 4 ms. Names inside a desc are escaped
    // twice, once for the inner XML and once for the outer, so A&B becomes A&amp;amp;B there but
    // A&amp;B in upnp:artist.
    const Case cases[] = {
        {"bare",
         [](UpnpBrowseAudio&) {},
         {L"http://h/s/t.mp3", 128},
         "<res protocolInfo=\"" + protocol(DlnaAudio, L".mp3") +
             "\" bitrate=\"16000\" size=\"-1\">http://h/s/t.mp3</res></item>"},
        {"full",
         [](UpnpBrowseAudio& a) {
             a.genre = "Pop";
             a.album = "Al'bum";
             a.artist = "A&B";
             a.composer = "C\"D";
             a.date = "2001-02-03";
             a.setRating("3");
             a.setDuration("3723004");
         },
         {L"http://h/a&b/t.wma", 320},
         "<upnp:genre>Pop</upnp:genre><upnp:album>Al&apos;bum</upnp:album>"
         "<upnp:artist role=\"AlbumArtist\">A&amp;B</upnp:artist><upnp:artist role=\"Performer\">A&amp;B</upnp:artist>"
         "<desc id=\"artist\"" +
             kMs +
             ">&lt;microsoft:artistAlbumArtist&gt;A&amp;amp;B&lt;/microsoft:artistAlbumArtist&gt;"
             "&lt;microsoft:artistPerformer&gt;A&amp;amp;B&lt;/microsoft:artistPerformer&gt;</desc>"
             "<upnp:author role=\"Composer\">C&quot;D</upnp:author><desc id=\"author\"" +
             kMs +
             ">&lt;microsoft:authorComposer&gt;C&amp;quot;D&lt;/microsoft:authorComposer&gt;</desc>"
             "<dc:date>2001-02-03</dc:date>" +
             rating3 + "<res protocolInfo=\"" + protocol(DlnaAudio, L".wma") +
             "\" duration=\"01:02:03.004\" bitrate=\"40000\" size=\"-1\">http://h/a&amp;b/t.wma</res></item>"},
        // No stream found: the empty URL takes the fallback format, and has no rate.
        {"no stream",
         [](UpnpBrowseAudio&) {},
         {},
         "<res protocolInfo=\"" + protocol(DlnaAudio, L"") + "\" size=\"-1\"></res></item>"},
    };
    for (const Case& c : cases) {
        auto track = boost::make_shared<UpnpBrowseAudio>("m1", "Rock & <Roll>");
        track->setImageId(L"m1");
        track->setHasPicture(true);
        // The item is given a bare pointer, so the directory has to live as long as the item is
        // written from; here it is a member of the fixture.
        track->setContentDirectory(&directory);
        c.fill(*track);
        // The text already in the string must survive, because toDidlString appends: a listing can
        // then gather many elements in one string.
        std::string out = "kept:";
        track->toDidlString(out, "c/p&", profile(), c.stream);
        EXPECT_EQ("kept:<item id=\"i/m1\" parentID=\"c/p&amp;\" restricted=\"1\"><dc:title>Rock &amp; &lt;Roll&gt;"
                  "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>" +
                      icons("m1") + c.expected,
                  out)
            << c.name;
        // The five characters of "kept:" are cut off, since text in front of the element is not
        // part of it.
        expectWellFormed(out.substr(5));
    }
}

TEST_F(MusicTest, TagsWithCharactersXmlDoesNotAllowStayWellFormed)
{
    // As ID3 tags and file names hold them: the listing must still parse,
    // the characters standing as U+FFFD.
    auto track = boost::make_shared<UpnpBrowseAudio>("m1", "Bell\x07Song");
    track->setContentDirectory(&directory);
    // These bytes are valid UTF-8 for U+FFFF, which XML 1.0 still excludes. Checking for control
    // characters alone would therefore let this one through.
    track->album = "Album\xEF\xBF\xBF";
    // The space after the escape matters: a hex escape takes every hex digit that follows, so
    // "\x1BBand" would swallow the B and the a of the name.
    track->artist = "The\x1B Band";
    track->genre = "\x01";
    std::string out;
    track->toDidlString(out, "p", profile(), {L"http://h/s/t.mp3", 128});
    expectWellFormed(out);
    EXPECT_NE(out.find("<dc:title>Bell\xEF\xBF\xBDSong</dc:title>"), std::string::npos) << out;
    EXPECT_NE(out.find("<upnp:album>Album\xEF\xBF\xBD</upnp:album>"), std::string::npos) << out;
    // The artist sits in a desc whose content is escaped twice, so this shows that the replacement
    // character passes through both rounds unchanged.
    EXPECT_NE(out.find("&lt;microsoft:artistPerformer&gt;The\xEF\xBF\xBD Band&lt;"), std::string::npos) << out;
}

// No picture is announced with setHasPicture here, so the thumbnail URL alone must be enough to
// get the icon and the album art.
TEST_F(MusicTest, ThumbnailUrlWinsOverTheImageIdAndRatingsScaleTo99)
{
    auto track = boost::make_shared<UpnpBrowseAudio>("m2", "T");
    track->setImageId(L"m2");
    track->setThumbnailUrl("http://pics/x.png?a=1&b=2");
    track->setContentDirectory(&directory);
    std::string out;
    track->toDidlString(out, "p", profile(), StreamInfo{L"http://h/t.mp3", 1});
    EXPECT_NE(std::string::npos, out.find(icons("http://pics/x.png?a=1&b=2"))) << out;

    // The user value is stars times 20 less 1: 1 star gives 19 and 5 stars give 99, so the top
    // rating stays within two digits.
    const struct {
        int stars, user;
    } ratings[] = {{1, 19}, {2, 39}, {3, 59}, {4, 79}, {5, 99}};
    for (const auto& r : ratings) {
        const std::string block = DidlWriter::ratingBlock(r.stars);
        EXPECT_NE(std::string::npos, block.find("&lt;microsoft:userRating&gt;" + std::to_string(r.user) + "&lt;"))
            << block;
        EXPECT_NE(std::string::npos, block.find("RatingInStars&gt;" + std::to_string(r.stars) + "&lt;")) << block;
    }
    // Zero stars means not rated, and the whole desc is left out instead of announcing a rating of
    // nothing.
    EXPECT_EQ("", DidlWriter::ratingBlock(0));
}

// A player fetches every art URL it is given: an item whose medium has no
// picture in the library, and no thumbnail URL of its own, names none.
TEST_F(Fixture, ArtOnlyWhereThereIsArt)
{
    // The library picture and the thumbnail URL are tried one at a time, so each row shows what
    // one of them does alone. The image id is set in every row, which proves that an id by itself
    // brings no art.
    const struct {
        const char* name;
        bool picture;
        const char* thumbnailUrl;
        const char* source; // the art's image source; empty: no art
    } cases[] = {
        {"no picture", false, "", ""},
        {"a picture in the library", true, "", "m1"},
        {"a thumbnail URL", false, "http://pics/x.png", "http://pics/x.png"},
    };
    for (const auto& c : cases) {
        // Songs and videos are both tried, since the rule has to hold for either kind of
        // streamable item.
        for (bool audio : {true, false}) {
            boost::shared_ptr<UpnpBrowseStreamableItem> item;
            if (audio) item = boost::make_shared<UpnpBrowseAudio>("m1", "T");
            else item = boost::make_shared<UpnpBrowseVideo>("m1", "T");
            item->setImageId(L"m1");
            item->setHasPicture(c.picture);
            item->setThumbnailUrl(c.thumbnailUrl);
            item->setContentDirectory(&directory);
            std::string out;
            item->toDidlString(out, "p", profile(), StreamInfo{L"http://h/t.mp3", 1});
            // With no artist, date or rating set, nothing may stand between the class, the art and
            // the res. Without art the searched text is therefore "</upnp:class><res ", and a
            // stray element in between would break the match.
            const std::string head = std::string("</upnp:class>") + (*c.source ? icons(c.source) : "");
            EXPECT_NE(std::string::npos, out.find(head + "<res ")) << c.name << ": " << out;
            // The match above covers the art's usual place only; these two searches cover the
            // whole item, so an icon or album art written elsewhere is caught too.
            EXPECT_EQ(*c.source != 0, out.find("<upnp:icon>") != std::string::npos) << c.name << ": " << out;
            EXPECT_EQ(*c.source != 0, out.find("<upnp:albumArtURI>") != std::string::npos) << c.name << ": " << out;
            expectWellFormed(out);
        }
    }
}

TEST(DidlDuration, MillisecondsToClockText)
{
    // Hours are not folded into days: 360000000 / 3600000 is 100, and the field grows to three
    // digits. Reading stops at the first character that is no digit, so "12x34" counts as 12 ms
    // and "abc" as 0.
    const struct {
        const char* ms;
        const char* text;
    } cases[] = {{"3723004", "01:02:03.004"}, {"0", "00:00:00.000"},     {"999", "00:00:00.999"},
                 {"360000000", "100:00:00.000"}, {"12x34", "00:00:00.012"}, {"abc", "00:00:00.000"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, DidlWriter::formatDuration(c.ms)) << c.ms;
}

using VideoTest = Fixture;

// No source size is set on these videos, so the resolution is the profile's box. A profile without
// x and y still writes the attribute, as a bare "x" between two empty sides.
TEST_F(VideoTest, GoldenTexts)
{
    struct Case {
        const char* name;
        std::string artist, date, duration;
        boost::shared_ptr<DeviceInfo> device;
        std::string expected;
    };
    const std::string mpg = protocol(DlnaVideo, L".mpg");
    // The artist is written twice, as upnp:artist and as dc:creator. In the full case 61000 ms
    // gives 00:01:01.000, yet the bitrate stays at 128 * 125 = 16000, because with size -1 there
    // are no bytes to divide by the duration.
    const Case cases[] = {
        {"bare", "", "", "", profile(),
         "<res protocolInfo=\"" + mpg +
             "\" bitrate=\"16000\" size=\"-1\" resolution=\"720x576\">http://h/v.mpg</res></item>"},
        {"full", "Dir <X>", "1999", "61000", profile(),
         "<upnp:artist>Dir &lt;X&gt;</upnp:artist><dc:creator>Dir &lt;X&gt;</dc:creator><dc:date>1999</dc:date>"
         "<res protocolInfo=\"" +
             mpg + "\" duration=\"00:01:01.000\" bitrate=\"16000\" size=\"-1\" resolution=\"720x576\">"
                   "http://h/v.mpg</res></item>"},
        {"profile without size", "", "", "", profile(L"", L"", L""),
         "<res protocolInfo=\"" + mpg +
             "\" bitrate=\"16000\" size=\"-1\" resolution=\"x\">http://h/v.mpg</res></item>"},
    };
    for (const Case& c : cases) {
        auto video = boost::make_shared<UpnpBrowseVideo>("v1", "Film");
        video->setImageId(L"v1");
        video->setHasPicture(true);
        video->artist = c.artist;
        video->date = c.date;
        video->setDuration(c.duration);
        video->setContentDirectory(&directory);
        std::string out;
        video->toDidlString(out, "p", c.device, StreamInfo{L"http://h/v.mpg", 128});
        EXPECT_EQ("<item id=\"i/v1\" parentID=\"p\" restricted=\"1\"><dc:title>Film</dc:title>"
                  "<upnp:class>object.item.videoItem</upnp:class>" +
                      icons("v1") + c.expected,
                  out)
            << c.name;
        expectWellFormed(out);
    }
}

// A video's res announces the size the player receives: the file's own when
// the URL sends the file, the transcode's size for the profile's box
// otherwise, the box itself when the source's size is not known.
TEST_F(VideoTest, ResolutionIsTheSizeSent)
{
    // For the larger source the width sets the scale: 720 / 1920 is 0.375, 1080 times that is 405,
    // and the odd side drops to 404. The segment N7 marks the URL of a file and M7 that of a
    // transcode, which is why the same 641x361 source is announced unchanged in one row and as
    // 640x360 in another.
    const struct {
        const char* name;
        ImageSize source;
        const char* url;
        const wchar_t *x, *y;
        const char* resolution;
    } cases[] = {
        {"transcode that fits", {640, 360}, "http://h:1/S/3/M7/live.ts", L"720", L"576", "640x360"},
        {"transcode of a larger source", {1920, 1080}, "http://h:1/S/3/M7/live.ts", L"720", L"576", "720x404"},
        {"odd sides made even", {641, 361}, "http://h:1/S/3/M7/live.ts", L"720", L"576", "640x360"},
        {"file sent as it is", {641, 361}, "http://h:1/S/3/N7/live.ts", L"720", L"576", "641x361"},
        {"unknown source size", {0, 0}, "http://h:1/S/3/M7/live.ts", L"720", L"576", "720x576"},
        {"no box in the profile", {640, 360}, "http://h:1/S/3/M7/live.ts", L"", L"", "x"},
        {"an N elsewhere is no file", {1920, 1080}, "http://h:1/N/3/M7/Nlive.ts", L"720", L"576", "720x404"},
    };
    for (const auto& c : cases) {
        auto video = boost::make_shared<UpnpBrowseVideo>("v1", "Film");
        video->setImageId(L"v1");
        video->size = c.source;
        video->setContentDirectory(&directory);
        std::string out;
        video->toDidlString(out, "p", profile(L"", c.x, c.y), StreamInfo{utf8ToWide(c.url), 128});
        // The searched text ends with the closing quote and bracket, so a longer number cannot
        // pass, and resolution has to remain the last attribute of res.
        EXPECT_NE(std::string::npos, out.find(std::string(" resolution=\"") + c.resolution + "\">")) << c.name << ": "
                                                                                                      << out;
    }
}

// The engine's exact-resolution rule, case by case: a quotient that lands a
// hair below a whole number (100 / (100 / 183.0)) is truncated as it is
// there, a portrait source takes the box's width even when it is then taller
// than the box, and a missing side falls back as the engine does.
TEST(DidlVideoSize, TranscodeFollowsTheEngine)
{
    // A source that fits keeps its size, as 352x288 does. The portrait 1080x1920 is scaled by 720
    // / 1080 to 720x1280, well over the box's 576. 853x480 gives a height of 405.1, cut to 405 and
    // then to the even 404. With no source size the box itself is made even, so 721x577 becomes
    // 720x576.
    const struct {
        ImageSize source;
        int boxWidth, boxHeight;
        ImageSize sent;
    } cases[] = {
        {{640, 360}, 720, 576, {640, 360}},   {{720, 576}, 720, 576, {720, 576}},
        {{1280, 720}, 720, 576, {720, 404}},  {{1080, 1920}, 720, 576, {720, 1280}},
        {{352, 288}, 720, 576, {352, 288}},   {{853, 480}, 720, 576, {720, 404}},
        {{640, 360}, 0, 576, {640, 360}},     {{0, 0}, 720, 576, {720, 576}},
        {{0, 0}, 721, 577, {720, 576}},      {{100, 183}, 720, 576, {100, 182}},
    };
    for (const auto& c : cases) {
        const ImageSize sent = DidlWriter::transcodedVideoSize(c.source, c.boxWidth, c.boxHeight);
        EXPECT_EQ(c.sent.width, sent.width) << c.source.width << "x" << c.source.height;
        EXPECT_EQ(c.sent.height, sent.height) << c.source.width << "x" << c.source.height;
    }
}

using PhotoTest = Fixture;

TEST_F(PhotoTest, GoldenTexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> albums;
        std::string date, rating, imageUrl;
        std::string expected; // after the album art
    };
    // The profile asks for 640x480: a picture of unknown size is sent at most that large.
    const std::string jpg = getJpegProtocolInfo(640, 480).toString();
    const std::string web = "http://pics/full.jpg?w=1&h=2";
    // The order differs from that of a song: the rating comes first, then one upnp:album for each
    // album, then the date. There is no size, duration or bitrate in a photo's res.
    const Case cases[] = {
        {"bare", {}, "", "", "",
         "<res protocolInfo=\"" + jpg + "\" resolution=\"640x480\">" +
             IXmlUtils::escape(imageUrl(*directory.images, "p1", 640, 480, false)) + "</res>"},
        {"full", {"A&1", "B"}, "2020", "5", web,
         DidlWriter::ratingBlock(5) + "<upnp:album>A&amp;1</upnp:album><upnp:album>B</upnp:album><dc:date>2020</dc:date>"
                                      "<res protocolInfo=\"" +
             jpg + "\" resolution=\"640x480\">" + IXmlUtils::escape(imageUrl(*directory.images, web, 640, 480, false)) +
             "</res>"},
    };
    for (const Case& c : cases) {
        // Neither setImageId nor setHasPicture is called: a photo is its own art, and its id "p1"
        // serves as the image source.
        auto photo = boost::make_shared<UpnpBrowseImage>("p1", "Pic");
        photo->albums = c.albums;
        photo->date = c.date;
        photo->setRating(c.rating);
        photo->imageUrl = c.imageUrl;
        photo->setContentDirectory(&directory);
        std::string out;
        // Unlike songs and videos, a photo takes no StreamInfo; its address comes from the
        // directory's image service.
        photo->toDidlString(out, "p", profile());
        // A picture with an address of its own takes icon and album art from it too.
        const std::string source = c.imageUrl.empty() ? "p1" : c.imageUrl;
        // The DA entry repeats the album art's 200x200 URL, so both must change together if the
        // art's size does.
        const std::string art = IXmlUtils::escape(imageUrl(*directory.images, source, 200, 200, true));
        EXPECT_EQ("<item id=\"i/p1\" parentID=\"p\" restricted=\"1\"><dc:title>Pic</dc:title>"
                  "<upnp:class>object.item.imageItem.photo</upnp:class>" +
                      icons(source) + c.expected + "<desc><DA dir=\"0\">" + art + "</DA></desc></item>",
                  out)
            << c.name;
        expectWellFormed(out);
    }
}

TEST_F(PhotoTest, ResolutionIsTheSizeSentForTheAskedBox)
{
    // The device asks for 640x480; the URL keeps the box, the resolution
    // says what the image service sends for it.
    struct Case {
        ImageSize original;
        const char* resolution;
    };
    // The first row scales by 640 / 3000: 2000 becomes 426.67 and is cut to 426, not rounded up.
    // The second scales by 480 / 3000, which turns 2000 into 320.
    const Case cases[] = {
        {{3000, 2000}, "640x426"}, // wider: the width bounds it
        {{2000, 3000}, "320x480"}, // taller: the height bounds it
        {{320, 240}, "320x240"},   // smaller: never enlarged
        {{0, 0}, "640x480"},       // size not indexed: the box
    };
    for (const Case& c : cases) {
        auto photo = boost::make_shared<UpnpBrowseImage>("p1", "Pic");
        photo->size = c.original;
        photo->setContentDirectory(&directory);
        std::string out;
        photo->toDidlString(out, "p", profile());
        // Resolution and URL are searched as one text, so a writer that put the reduced size into
        // the URL as well would fail, even with the right attribute.
        const std::string res = std::string("\" resolution=\"") + c.resolution + "\">" +
                                IXmlUtils::escape(imageUrl(*directory.images, "p1", 640, 480, false)) + "</res>";
        EXPECT_NE(std::string::npos, out.find(res)) << c.original.width << "x" << c.original.height << ": " << out;
    }
}

// A photo's protocolInfo names the JPEG profile of the size sent for the
// asked box, not of the box.
TEST_F(PhotoTest, JpegProfileOfTheSizeSent)
{
    // The first row separates the two possible answers: the 800x600 box alone would give JPEG_MED,
    // while the 320x240 picture that is really sent gives JPEG_SM. The third and fourth rows send
    // the same picture to two boxes and get two profiles.
    const struct {
        ImageSize original;
        int boxWidth, boxHeight;
        const char* profile; // empty: none
    } cases[] = {
        {{320, 240}, 800, 600, "JPEG_SM"},   // never enlarged
        {{1024, 768}, 800, 600, "JPEG_MED"}, // 800x600
        {{3000, 2000}, 800, 600, "JPEG_MED"}, // 800x533
        {{3000, 2000}, 640, 480, "JPEG_SM"},  // 640x426
        {{0, 0}, 800, 600, "JPEG_MED"},      // unknown: the box bounds it
        {{6000, 4000}, 6000, 6000, ""},      // larger than any JPEG profile
    };
    for (const auto& c : cases) {
        auto photo = boost::make_shared<UpnpBrowseImage>("p1", "Pic");
        photo->size = c.original;
        photo->setContentDirectory(&directory);
        auto device = profile();
        device->imageWidth = c.boxWidth;
        device->imageHeight = c.boxHeight;
        std::string out;
        photo->toDidlString(out, "p", device);
        // Without a profile the whole DLNA.ORG_PN part goes, its semicolon included, and the
        // fourth field must then begin with DLNA.ORG_CI. An unexpected profile name would push
        // that apart and fail the search.
        const std::string pn = *c.profile ? std::string("DLNA.ORG_PN=") + c.profile + ";" : std::string();
        EXPECT_NE(std::string::npos, out.find("<res protocolInfo=\"http-get:*:image/jpeg:" + pn + "DLNA.ORG_CI=1;"))
            << c.original.width << "x" << c.original.height << " in " << c.boxWidth << "x" << c.boxHeight << ": " << out;
    }
}

// A song or video sent from its file is announced as that file: its own
// type and its size in bytes; a converted stream keeps the format table's
// entry of its URL and the unknown size.
TEST_F(Fixture, FileUrlsAnnounceTheFileAndItsSize)
{
    const std::string file = root.path() + "/song.m4a";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        const std::string bytes(12345, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes to disk. The size is looked up while the item is
        // being written, so the file has to be complete by then to count as 12345.
        std::fclose(f);
    }
    const std::string av = "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000";
    // One file, song.m4a, serves nearly all rows, yet the announced type changes with the URL:
    // live.mp3 gives audio/mpeg and live.mkv gives video/x-matroska. The type thus follows the
    // URL's extension, and only the size comes from the path.
    const struct {
        bool audio;
        const char* url;
        std::string path;
        std::string protocolInfo;
        const char* size;
    } cases[] = {
        {true, "http://h:1/S/3/N7/live.m4a", file, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;" + av, "12345"},
        {true, "http://h:1/S/3/N7/live.mp3", file, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;" + av, "12345"},
        {false, "http://h:1/S/3/N7/live.mkv", file, "http-get:*:video/x-matroska:" + av, "12345"},
        {false, "http://h:1/S/3/N7/live.ts", file, "http-get:*:video/mpeg:" + av, "12345"},
        // The file is gone, or the library gave none: the size is not known.
        {false, "http://h:1/S/3/N7/live.mp4", root.path() + "/gone.mp4", "http-get:*:video/mp4:" + av, "-1"},
        {true, "http://h:1/S/3/N7/live.flac", "", "http-get:*:audio/flac:" + av, "-1"},
        // A folder is no file.
        {false, "http://h:1/S/3/N7/live.mp4", root.path(), "http-get:*:video/mp4:" + av, "-1"},
        // Converted: the profile's format, its length unknown ahead.
        {true, "http://h:1/S/3/M7/live.mp3", file, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01", "-1"},
        {false, "http://h:1/S/3/M7/live.ts", file, "http-get:*:video/mpeg:DLNA.ORG_CI=1", "-1"},
    };
    for (const auto& c : cases) {
        boost::shared_ptr<UpnpBrowseStreamableItem> item;
        if (c.audio) item = boost::make_shared<UpnpBrowseAudio>("a1", "Song");
        else item = boost::make_shared<UpnpBrowseVideo>("v1", "Film");
        item->setImageId(L"a1");
        item->filePath = c.path;
        item->setContentDirectory(&directory);
        std::string out;
        item->toDidlString(out, "p", profile(), StreamInfo{utf8ToWide(c.url), 128});
        // The closing quote belongs to the search, so the protocolInfo must end exactly there.
        // That is how the rows for converted streams show that no flags follow.
        const std::string res = "<res protocolInfo=\"" + c.protocolInfo + "\"";
        EXPECT_NE(std::string::npos, out.find(res)) << c.url << ": " << out;
        EXPECT_NE(std::string::npos, out.find(std::string(" size=\"") + c.size + "\"")) << c.url << ": " << out;
        expectWellFormed(out);
    }
}

// The sound's facts of a song or video sent from its file are announced as
// the library indexed them; a converted stream's sound is the profile's, and
// an unknown or bad value is left out.
TEST_F(Fixture, FileUrlsAnnounceTheIndexedSampleRateAndChannels)
{
    // Each value is judged by itself: the row with an empty rate still announces its 2 channels. A
    // rate of 0 says nothing useful, and a channel text such as 6"x would end the attribute early
    // and spoil the XML, so both are dropped.
    const struct {
        bool audio;
        const char* url;
        const char* sampleRate;
        const char* channels;
        const char* announcedRate; // null: no attribute
        const char* announcedChannels;
    } cases[] = {
        {true, "http://h:1/S/3/N7/live.mp3", "44100", "2", "44100", "2"},
        {false, "http://h:1/S/3/N7/live.mp4", "48000", "1", "48000", "1"},
        {true, "http://h:1/S/3/N7/live.flac", "", "2", nullptr, "2"},
        {false, "http://h:1/S/3/N7/live.mkv", "0", "6\"x", nullptr, nullptr},
        {true, "http://h:1/S/3/M7/live.mp3", "44100", "2", nullptr, nullptr},
        {false, "http://h:1/S/3/M7/live.ts", "48000", "2", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        boost::shared_ptr<UpnpBrowseStreamableItem> item;
        if (c.audio) item = boost::make_shared<UpnpBrowseAudio>("a1", "Song");
        else item = boost::make_shared<UpnpBrowseVideo>("v1", "Film");
        item->setImageId(L"a1");
        item->sampleRate = c.sampleRate;
        item->audioChannels = c.channels;
        item->setContentDirectory(&directory);
        std::string out;
        item->toDidlString(out, "p", profile(), StreamInfo{utf8ToWide(c.url), 128});
        // Only the text from the res onwards is searched. An item without a res would make substr
        // throw, which also fails the test.
        const std::string res = out.substr(out.find("<res "));
        // With a value, the attribute must match in full. With null, the bare name is searched, so
        // the attribute may not appear with any value, not even an empty one.
        const auto expect = [&](const char* name, const char* value) {
            if (value) EXPECT_NE(std::string::npos, res.find(std::string(" ") + name + "=\"" + value + "\""));
            else EXPECT_EQ(std::string::npos, res.find(name));
        };
        // The trace adds URL and text to each failure from here to the end of the round, since the
        // checks inside the lambda print neither.
        SCOPED_TRACE(std::string(c.url) + ": " + out);
        expect("sampleFrequency", c.announcedRate);
        expect("nrAudioChannels", c.announcedChannels);
        expectWellFormed(out);
    }
}

// res@bitrate is in bytes per second of what the URL sends, for songs and
// videos alike: a file's bytes over its duration, a medium's own stream its
// kbit/s (of 1000 bit/s), a conversion (its rate chosen when it starts) none.
TEST(DidlBitrate, BytesPerSecondOfWhatIsSent)
{
    // In the first row 1350000 bytes over 5 s is 270000, while the rate of 2156 kbit/s would give
    // 269500, so the two sources cannot be confused. If size or duration is missing, the rate is
    // used: 128 * 125 is 16000. The conversion of known size could be worked out as 96000 / 6 =
    // 16000 but still announces nothing.
    const struct {
        const char* name;
        const char* url;
        const char* size;
        const char* duration;
        int kbps;
        const char* attribute;
    } cases[] = {
        {"file", "http://h:1/S/3/N7/live.mp4", "1350000", "5000", 2156, " bitrate=\"270000\""},
        {"file of unknown size", "http://h:1/S/3/N7/live.mp3", "-1", "6000", 128, " bitrate=\"16000\""},
        {"file of unknown duration", "http://h:1/S/3/N7/live.mp3", "96000", "", 128, " bitrate=\"16000\""},
        {"conversion", "http://h:1/S/3/M7/live.mp3", "-1", "6000", 22, ""},
        {"conversion of a known size", "http://h:1/S/3/M7/live.ts", "96000", "6000", 2156, ""},
        {"the medium's own URL", "http://radio/stream.mp3", "-1", "", 128, " bitrate=\"16000\""},
        {"no rate", "http://radio/stream.mp3", "-1", "", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attribute, DidlWriter::bitrateAttribute(c.url, c.size, c.duration, c.kbps)) << c.name;
}

TEST(ProtocolFeatures, TheWebAnswersFeaturesAreTheListingsFourthField)
{
    // What contentFeatures.dlna.org answers for a served type is what the
    // item's protocolInfo says after its third colon.
    for (const char* ext : {".jpg", ".png", ".gif"}) {
        const std::string info = DidlWriter::protocolInfoOf(DlnaImage, ext);
        // The MIME type is taken from the same table entry as the listing's text, so the two
        // answers are compared for one format and not for two that merely look alike.
        const std::string mime = getProtocolInfo(DlnaImage, utf8ToWide(ext)).mimeType;
        EXPECT_EQ("http-get:*:" + mime + ":" + getProtocolFeaturesOf(mime), info) << ext;
    }
    // A type the table does not know gets the wildcard, so the answer is never an empty field.
    EXPECT_EQ(getProtocolFeaturesOf("image/x-none"), "*");
}

using ContainerTest = Fixture;

TEST_F(ContainerTest, GoldenTextsAndTheStorageFolderRulePerDevice)
{
    // 0 -> 3 (video) -> "c/v" ; 0 -> 1 -> "c/m"; searchable and counts.
    auto rootNode = boost::make_shared<UpnpBrowseObjectStatic>("0", "Root", 0);
    auto video = boost::make_shared<UpnpBrowseObjectStatic>("3", "Video", 0);
    auto music = boost::make_shared<UpnpBrowseObjectStatic>("1", "Music", 0);
    auto below = boost::make_shared<UpnpBrowseObjectStatic>("c/v", "By <genre>", 6);
    auto other = boost::make_shared<UpnpBrowseObjectStatic>("c/m", "Albums", 3);
    rootNode->addChild(video);
    rootNode->addChild(music);
    video->addChild(below);
    music->addChild(other);
    // A search back-end is what makes searchable="1": this container has it with no children at
    // all, while the music one has a child and no back-end and says 0.
    below->setSearchBackend(boost::make_shared<IdleSearch>());
    auto track = boost::make_shared<UpnpBrowseAudio>("t", "T");
    other->addChild(track);

    struct Case {
        boost::shared_ptr<UpnpBrowseContainer> container;
        std::wstring agent;
        std::string expected;
    };
    // The order of the rows matters. The same container is written for an Xbox and then for
    // another player, so a class changed inside the container, instead of only in the text, would
    // show in the third row. That row's agent also proves that the match depends on upper and
    // lower case. The last row shows an Xbox getting a music album's own class.
    const Case cases[] = {
        {below, L"Windows-Media-Player",
         "<container id=\"c/v\" parentID=\"3\" restricted=\"1\" searchable=\"1\" childCount=\"0\">"
         "<dc:title>By &lt;genre&gt;</dc:title><upnp:class>object.container.genre.videoGenre</upnp:class></container>"},
        {below, L"Xbox/2.0",
         "<container id=\"c/v\" parentID=\"3\" restricted=\"1\" searchable=\"1\" childCount=\"0\">"
         "<dc:title>By &lt;genre&gt;</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>"},
        // Once an Xbox has asked, every other player still sees the own class.
        {below, L"xbox lower case",
         "<container id=\"c/v\" parentID=\"3\" restricted=\"1\" searchable=\"1\" childCount=\"0\">"
         "<dc:title>By &lt;genre&gt;</dc:title><upnp:class>object.container.genre.videoGenre</upnp:class></container>"},
        {other, L"Xbox/2.0",
         "<container id=\"c/m\" parentID=\"1\" restricted=\"1\" searchable=\"0\" childCount=\"1\">"
         "<dc:title>Albums</dc:title><upnp:class>object.container.album.musicAlbum</upnp:class></container>"},
    };
    for (const Case& c : cases) {
        std::string out;
        // The parent's id is read from the tree, so a container has to be added to its parent
        // before it can be listed this way.
        c.container->toDidlString(out, c.container->getParent()->getId(), profile(c.agent));
        EXPECT_EQ(c.expected, out) << wideToUtf8(c.agent);
        expectWellFormed(out);
    }
    // Writing for the Xbox must leave the container's own class code as it was built.
    EXPECT_EQ(6, below->getClassCode());

    // A count still open writes no childCount.
    auto open = boost::make_shared<UpnpBrowseVekSearch>("c/o", "Open", 2);
    // The back-end would throw if it were asked, so writing the container must not run a search
    // merely to learn the count.
    open->setSearchBackend(boost::make_shared<IdleSearch>());
    std::string out;
    open->toDidlString(out, "0", profile());
    EXPECT_EQ("<container id=\"c/o\" parentID=\"0\" restricted=\"1\" searchable=\"1\">"
              "<dc:title>Open</dc:title><upnp:class>object.container.person.musicArtist</upnp:class></container>",
              out);
}

} // namespace
