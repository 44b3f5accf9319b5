// Media items of the streaming service: the kind tests, playlist
// extensions, the library's answer, the engine's media information and the
// date wildcards of web URLs.
#include "kiv/kivstreamer/CMedium.h"
#include "kiv/kivstreamer/DateWildcards.h"

#include "kiv/platform/Format.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

namespace {

using kiv::kivstreamer::expandDateWildcards;

// Turns an information array into a map by name, so that a test can look up a pair without knowing
// its index. A name that occurs twice keeps its last value.
std::map<std::wstring, std::wstring> pairsOf(const VARIANT& info)
{
    std::map<std::wstring, std::wstring> pairs;
    for (LONG i = 0; i < VUtil::GetArrayLength(info); ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(info, i, element.v);
        // A slot may be left unfilled, as slot 9 is in the engine test below, and holds no pair to
        // read. Skipping it keeps it from adding a name to the map.
        if (element.v.vt == VT_EMPTY) continue;
        std::wstring name, value;
        VUtil::GetPair(info, i, name, value);
        pairs[name] = value;
    }
    return pairs;
}

// Gives the current day in local time, not UTC, in the form the wildcard expansion is compared
// with.
std::wstring today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so March 2009 arrives as 109 and 2 and is
    // written 2009-03.
    return kiv::platform::formatWide(L"%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TEST(CMediumKinds, MediaTypeRules)
{
    struct Case {
        const wchar_t* type;
        bool audio, digital, analog, web, webcam, live;
    };
    // The rows fix where a type has to match. A ".recorded" ending takes away every kind flag, so
    // a recording of a channel is neither digital nor live. "tv.webcam2" shows that a longer word
    // is no webcam, and ".web" that the web ending needs something before it. The live column is
    // true exactly where digital, analog or webcam is true, while audio and web can hold together,
    // as in "audio.web".
    const Case cases[] = {
        {L"tv.channel.dvbt", false, true, false, false, false, true},
        {L"tv.channel.dvbt.recorded", false, false, false, false, false, false},
        {L"tv.channel.atsc", false, true, false, false, false, true},
        {L"tv.channel.analog", false, false, true, false, false, true},
        {L"tv.channel.analog.recorded", false, false, false, false, false, false},
        {L"tv.webcam", false, false, false, false, true, true},
        {L"tv.webcam.recorded", false, false, false, false, false, false},
        {L"tv.webcam2", false, false, false, false, false, false},
        {L"tv.web", false, false, false, true, false, false},
        {L"audio.web", true, false, false, true, false, false},
        {L".web", false, false, false, false, false, false},
        {L"tv.web.recorded", false, false, false, false, false, false},
        {L"audio", true, false, false, false, false, false},
        {L"video", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const CMedium m(L"1", L"/m/a.mp4", c.type);
        // The types are plain ASCII, so copying each wide character into a char loses nothing in
        // the trace.
        SCOPED_TRACE(testing::Message() << "type " << std::string(c.type, c.type + wcslen(c.type)));
        EXPECT_EQ(m.isAudio(), c.audio);
        EXPECT_EQ(m.isDigitalTV(), c.digital);
        EXPECT_EQ(m.isAnalogTV(), c.analog);
        EXPECT_EQ(m.isWeb(), c.web);
        EXPECT_EQ(m.isWebcam(), c.webcam);
        EXPECT_EQ(m.isLiveTV(), c.live);
    }
}

TEST(CMediumKinds, PlaylistByExtensionOrType)
{
    // The extension is looked for in the last path part, without the query and ignoring case:
    // "list.ASX?id=3" counts, but the dot in the directory of "/m/a.b/stream" does not. In
    // "/m/x.?m3u" the query begins straight after the dot, which leaves an empty extension. An
    // ".aspx" page counts as a playlist too.
    const std::pair<const wchar_t*, bool> paths[] = {
        {L"http://h/list.ASX?id=3", true}, {L"/m/a.b/stream", false}, {L"/m/x.m3u", true},
        {L"/m/x.pls", true},               {L"/m/x.smil", true},      {L"http://h/page.aspx?a=1", true},
        {L"/m/x.mp3", false},              {L"", false},              {L"noextension", false},
        {L"/m/x.?m3u", false},             {L"/m/x.", false},
    };
    for (const auto& p : paths) {
        const CMedium m(L"1", p.first, L"video");
        EXPECT_EQ(m.hasPlaylistExtension(), p.second) << std::string(p.first, p.first + wcslen(p.first));
        // The type "video" says nothing of a playlist, so here isPlaylist has to follow the
        // extension alone.
        EXPECT_EQ(m.isPlaylist(), p.second);
    }
    // A type that begins with "playlist" is enough without a matching extension; the same word
    // later in the type is not.
    EXPECT_TRUE(CMedium(L"1", L"/m/x.mp3", L"playlist.audio").isPlaylist());
    EXPECT_FALSE(CMedium(L"1", L"/m/x.mp3", L"audio.playlist").isPlaylist());
}

TEST(CMediumInfo, FillsFromPairsIgnoringCase)
{
    HeldVariant info;
    // Six slots get only five pairs. Slot 4 stays empty, and the duration in slot 5 is found only
    // if the reading goes on past the gap.
    VUtil::CreateVariantArray(info.v, 6);
    VUtil::PutPair(info.v, 0, L"MEDIUMID", L"m42");
    VUtil::PutPair(info.v, 1, L"path", L"/m/song.mp3");
    VUtil::PutPair(info.v, 2, L"mediatype", L"audio");
    VUtil::PutPair(info.v, 3, L"Title", L"Song");
    VUtil::PutPair(info.v, 5, L"duration", L"183");
    const CMedium m(L"req7", info.v);
    EXPECT_EQ(m.getId(), L"m42");
    EXPECT_EQ(m.getRequestedId(), L"req7");
    EXPECT_EQ(m.getPath(), L"/m/song.mp3");
    EXPECT_EQ(m.getMediaType(), L"audio");
    EXPECT_EQ(m.getTitle(), L"Song");
    EXPECT_EQ(m.getDuration(), 183);
    // The constructor empties the variant it is given, so an array can fill one medium only. The
    // cases below therefore build a new one each time.
    EXPECT_EQ(info.v.vt, VT_EMPTY);

    // kivMediumId wins; an empty one falls back to the requested id.
    HeldVariant both;
    VUtil::CreateVariantArray(both.v, 2);
    // The preferred name stands first on purpose: a reading in which the last id wins would end
    // with "m1".
    VUtil::PutPair(both.v, 0, L"kivMediumId", L"k1");
    VUtil::PutPair(both.v, 1, L"mediumId", L"m1");
    EXPECT_EQ(CMedium(L"r", both.v).getId(), L"k1");
    HeldVariant empty;
    VUtil::CreateVariantArray(empty.v, 1);
    VUtil::PutPair(empty.v, 0, L"kivMediumId", L"");
    EXPECT_EQ(CMedium(L"r", empty.v).getId(), L"r");
}

TEST(CMediumInfo, MalformedAnswerKeepsWhatWasRead)
{
    HeldVariant text;
    // A text in place of an array gives no pairs at all. The medium still remembers the requested
    // id, its path stays empty, and the variant is cleared as after a good answer.
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"not pairs");
    const CMedium fromText(L"r1", text.v);
    EXPECT_EQ(fromText.getRequestedId(), L"r1");
    EXPECT_EQ(fromText.getPath(), L"");
    EXPECT_EQ(text.v.vt, VT_EMPTY);

    // A pair whose value is not a text stops the reading there.
    HeldVariant odd;
    VUtil::CreateVariantArray(odd.v, 2);
    VUtil::PutPair(odd.v, 0, L"path", L"/m/a.mp4");
    HeldVariant bad;
    // The pair is put together by hand, because its second element has to be a number where the
    // reader expects a text.
    VUtil::CreateVariantArray(bad.v, 2);
    VUtil::PutElement_wstring(bad.v, 0, L"mediaType");
    VUtil::PutElement_long(bad.v, 1, 5);
    VUtil::PutElement_VARIANT(odd.v, 1, bad.v);
    const CMedium partial(L"r2", odd.v);
    // No id was read before the reading stopped, so the requested one stands in, and the path from
    // slot 0 is kept.
    EXPECT_EQ(partial.getId(), L"r2");
    EXPECT_EQ(partial.getPath(), L"/m/a.mp4");
}

TEST(CMediumInfo, MediaInformationForTheEngine)
{
    // The negative duration at the end has to come out as 0, both in the engine's pairs and from
    // getDuration.
    CMedium plain(L"1", L"/m/film.mkv", L"video", L"Artist", L"Film", L"Album", L"Drama", L"", L"", -5);
    HeldVariant info;
    // The resume position is in milliseconds: 3723000 is 3723 seconds, that is 3600 + 120 + 3,
    // shown as 01:02:03.
    plain.toMediaInfo(info.v, L"", 3723000);
    ASSERT_EQ(VUtil::GetArrayLength(info.v), 13);
    auto pairs = pairsOf(info.v);
    EXPECT_EQ(pairs[L"path"], L"/m/film.mkv");
    EXPECT_EQ(pairs[L"author"], L"Artist");
    EXPECT_EQ(pairs[L"duration"], L"0");
    EXPECT_EQ(plain.getDuration(), 0);
    EXPECT_EQ(pairs[L"topText"], L"Resuming: 01:02:03");
    // The count has to come before the lookup on the next line, because operator[] inserts a
    // missing name and would itself make the count 1.
    EXPECT_EQ(pairs.count(L"subText"), 1u);
    EXPECT_EQ(pairs[L"subText"], L"");
    EXPECT_EQ(pairs[L"overlayDuration"], L"15");
    HeldVariant nine;
    VUtil::GetElement_VARIANT(info.v, 9, nine.v);
    EXPECT_EQ(nine.v.vt, VT_EMPTY);

    // The variant still holds the first answer when it is passed again. With a resume position of
    // 0 both overlay texts must be gone, so nothing of the earlier array may remain.
    plain.toMediaInfo(info.v, L"", 0);
    pairs = pairsOf(info.v);
    EXPECT_EQ(pairs.count(L"topText"), 0u);
    EXPECT_EQ(pairs.count(L"subText"), 0u);

    // A channel shows channel and title, resume or not.
    CMedium channel(L"2", L"dvb://1", L"tv.channel.dvbt", L"", L"News", L"", L"", L"DVB-T", L"Channel 1", 0);
    // A position of 5000 would read "Resuming: 00:00:05" on a film; for a channel the texts come
    // from its channel name and title instead.
    channel.toMediaInfo(info.v, L"", 5000);
    pairs = pairsOf(info.v);
    EXPECT_EQ(pairs[L"topText"], L"Channel 1");
    EXPECT_EQ(pairs[L"subText"], L"News");
    EXPECT_EQ(pairs[L"channelMedium"], L"DVB-T");

    // Only web media get their date wildcards expanded; a camera's device
    // path keeps its braces, whatever its type begins with.
    const struct {
        const wchar_t* path;
        const wchar_t* type;
        const wchar_t* sent;
    } paths[] = {
        {L"http://h/show{YYYY-MM-DD}.mp3", L"audio.web", L"http://h/show2009-03-07.mp3"},
        {L"http://h/show{YYYY-MM-DD}.html", L"tv.web", L"http://h/show2009-03-07.html"},
        {L"/m/show{YYYY}.mp3", L"audio", L"/m/show{YYYY}.mp3"},
        {L"device://tv.webcam/#/Kiv USB Camera{ff}/dev/video0", L"tv.webcam",
         L"device://tv.webcam/#/Kiv USB Camera{ff}/dev/video0"},
        {L"http://cam/{ff}/image.jpg", L"tv.webcam.web", L"http://cam/{ff}/image.jpg"},
    };
    // An unknown wildcard loses its braces when it is expanded, so "{ff}" would turn into "ff" and
    // the device path would no longer match. The type "tv.webcam.web" ends like a web type but
    // begins as a webcam, and the beginning decides.
    for (const auto& p : paths) {
        CMedium medium(L"Z1", p.path, p.type);
        medium.toMediaInfo(info.v, L"2009-03-07", 0);
        EXPECT_EQ(pairsOf(info.v)[L"path"], p.sent) << p.type;
    }
}

TEST(DateWildcards, Expansion)
{
    // Names are matched in either case, and {yy}{mm}{dd} gives 09, 03 and 07, hence "090307". A
    // brace at the very start of the text is left alone, as is one that is never closed. In
    // "a{{dd}" only the inner brace belongs to the wildcard, so the outer one stays. An unknown
    // name such as {x} keeps its letters and loses its braces.
    const struct {
        const wchar_t* url;
        const wchar_t* date;
        const wchar_t* expected;
    } cases[] = {
        {L"http://h/{YYYY-MM-DD}.mp3", L"2009-03-07", L"http://h/2009-03-07.mp3"},
        {L"http://h/{yy}{mm}{dd}/{YYYY}", L"2009-03-07", L"http://h/090307/2009"},
        {L"{YYYY}.mp3", L"2009-03-07", L"{YYYY}.mp3"},
        {L"http://h/{YYYY", L"2009-03-07", L"http://h/{YYYY"},
        {L"http://h/a{{dd}", L"2009-03-07", L"http://h/a{07"},
        {L"http://h/{x}", L"2009-03-07", L"http://h/x"},
        {L"", L"2009-03-07", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandDateWildcards(c.url, c.date), c.expected);
}

TEST(DateWildcards, AnythingButAFullDateIsToday)
{
    const std::wstring expected = L"http://h/" + today() + L".mp3";
    // Each date misses the full form in its own way: empty, year only, one digit short, wrong
    // separators, letters in place of digits, and a full date with a tail. None may be used in
    // part.
    for (const wchar_t* date : {L"", L"2009", L"2009-03-0", L"2009/03/07", L"abcd-ef-gh", L"2009-03-07T10"})
        EXPECT_EQ(expandDateWildcards(L"http://h/{YYYY-MM-DD}.mp3", date), expected) << date[0];
}

} // namespace
