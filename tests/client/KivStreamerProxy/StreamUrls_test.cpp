/*
 * Checks the text helpers behind stream addresses: building a URL template from a profile,
 * replacing date wildcards, shortening codec names and cutting a URL down to its path. The URL
 * cases take two steps, because buildStreamUrlTemplate leaves places for the stream name, file
 * name and extension, and formatStreamUrl fills them. Most checks are tables run in a loop, so a
 * failure needs a trace or message to tell which row it came from.
 */
#include "kiv/streamerproxy/StreamUrls.h"

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

using namespace kiv::streamerproxy;

namespace {

struct TemplateCase {
    const char* what;
    ProfilePairs profile;
    bool audio;
    std::wstring key;
    std::wstring query;
    std::wstring url; // formatted with E0, live and the extension
};

} // namespace

TEST(StreamUrlTemplate, SchemePortAndEscapesFollowTheProfile)
{
    // Rows that end up as rtsp show 554, the second port passed in, and the others show 8080, the
    // first. A profile without a transport leaves the scheme empty but still gets 8080. The 3 in
    // every path is the first argument of the build call.
    const TemplateCase cases[] = {
        {"rtsp video", {{L"videotransport", L"rtsp"}, {L"videoExtension", L"3gp"}}, false, L"ABC", L"",
         L"rtsp://HOST:554/ABC/3/E0/live.3gp"},
        {"mms is served as http", {{L"videotransport", L"mms"}, {L"videoExtension", L"asf"}}, false, L"ABC", L"",
         L"http://HOST:8080/ABC/3/E0/live.asf"},
        {"transport url wins, names without case",
         {{L"videotransport", L"http"}, {L"VideoTransportUrl", L"rtsp"}, {L"videoExtension", L"mp4"}}, false, L"K",
         L"", L"rtsp://HOST:554/K/3/E0/live.mp4"},
        {"audio names for audio", {{L"videotransport", L"rtsp"}, {L"audiotransport", L"http"},
                                    {L"audioExtension", L"mp3"}}, true, L"K", L"", L"http://HOST:8080/K/3/E0/live.mp3"},
        {"a later pair wins", {{L"videotransport", L"rtsp"}, {L"videotransport", L"http"}}, false, L"K", L"",
         L"http://HOST:8080/K/3/E0/live."},
        {"no transport", {}, false, L"K", L"", L"://HOST:8080/K/3/E0/live."},
        {"percent in key and query stays", {{L"videotransport", L"http"}, {L"videoExtension", L"ts"}}, false,
         L"UPNPAV%41%s", L"a=%d%%", L"http://HOST:8080/UPNPAV%41%s/3/E0/live.ts?a=%d%%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldVariant profile;
        makeProfile(profile.v, c.profile);
        const StreamUrlTemplate t = buildStreamUrlTemplate(3, c.key, L"HOST", 8080, 554, c.audio, profile.v, c.query);
        // Key and query may hold percent signs of their own, and these must not be taken for
        // places to fill: the %s in the key UPNPAV%41%s stays, and E0 still lands after the 3.
        EXPECT_EQ(formatStreamUrl(t.text, L"E0", L"live", t.extension), c.url);
    }
}

TEST(StreamUrlTemplate, HostAndKeyAreCut)
{
    HeldVariant profile;
    makeProfile(profile.v, {{L"videotransport", L"http"}});
    // Both texts are longer than what is kept: 1024 of the 2000 host characters and 256 of the 300
    // key characters survive, and the call does not throw.
    const std::wstring host(2000, L'h'), key(300, L'k');
    const StreamUrlTemplate t = buildStreamUrlTemplate(1, key, host, 80, 554, false, profile.v, L"");
    EXPECT_EQ(t.text, L"http://" + std::wstring(1024, L'h') + L":80/" + std::wstring(256, L'k') + L"/1/%s/%s.%s");
}

TEST(StreamUrlTemplate, ANonListProfileThrows)
{
    HeldVariant notAList;
    // A plain integer has no pairs to read. It must throw, unlike an empty list, which gives a URL
    // without a scheme.
    notAList.v.vt = VT_I4;
    EXPECT_THROW(buildStreamUrlTemplate(1, L"K", L"H", 80, 554, false, notAList.v, L""), VekException);
}

TEST(DateWildcards, ReplaceOnlyBracedDateLetters)
{
    struct Case {
        std::wstring url, expected;
        bool replaced;
    };
    // With 30 June 2010 as the date, yyyy gives 2010, yy 10, mm 06 and dd 30, in either letter
    // case. Letters in one pair of braces are taken piece by piece, so {DDdd} gives 3030.
    const Case cases[] = {
        {L"http://h/p/{yyyymmdd}.jpg", L"http://h/p/20100630.jpg", true},
        {L"http://h/{YYYY}/{MM}/{dd}.xml", L"http://h/2010/06/30.xml", true},
        {L"http://h/{yy}{m}{DDdd}", L"http://h/10m3030", true}, // a lone "m" stays a letter
        {L"http://h/{YY-MM}", L"http://h/{YY-MM}", false},
        {L"http://h/{yyyy}/{x}/{dd}", L"http://h/2010/{x}/{dd}", true}, // stops at the first foreign part
        {L"{yyyy}/rest", L"{yyyy}/rest", false},                       // not at the first character
        {L"http://h/{yyyy", L"http://h/{yyyy", false},
        {L"http://h/plain", L"http://h/plain", false},
    };
    for (const auto& c : cases) {
        std::wstring url = c.url;
        EXPECT_EQ(replaceWildcardInUrlOn(url, 2010, 6, 30), c.replaced) << std::string(c.url.begin(), c.url.end());
        EXPECT_EQ(url, c.expected);
    }
    // This function is given no date, so the test cannot name the year. It checks the shape
    // instead: the braces are gone and four characters stand in for yyyy.
    std::wstring today = L"http://h/{yyyy}";
    EXPECT_TRUE(ReplaceWildcardInUrl(today));
    EXPECT_EQ(today.find(L'{'), std::wstring::npos);
    EXPECT_EQ(today.size(), std::wstring(L"http://h/yyyy").size());
}

TEST(CodecNames, WindowsMediaNamesAreShortened)
{
    // The match is exact: version 10 and the lower-case spelling come back unchanged.
    const std::pair<std::wstring, std::wstring> video[] = {
        {L"Windows Media Video 7", L"wmv7"}, {L"Windows Media Video V8", L"wmv8"},
        {L"Windows Media Video 9", L"wmv9"}, {L"Windows Media Video 10", L"Windows Media Video 10"},
        {L"windows media video 9", L"windows media video 9"}, {L"h264", L"h264"}};
    for (const auto& [in, out] : video)
        EXPECT_EQ(normaliseVideoCodecName(in), out);
    EXPECT_EQ(normaliseAudioCodecName(L"Windows Media Audio 9.2 Professional"), L"wma");
    EXPECT_EQ(normaliseAudioCodecName(L"mp3"), L"mp3");
}

TEST(DirectFilePath, KeepsThePathAfterTheHost)
{
    // Scheme, host, port and the slash after them are dropped. When no path follows, the host
    // itself is what remains.
    EXPECT_EQ(toDirectFilePath(L"rtsp://1.2.3.4:554/ABC/3/N17/live.avi"), L"ABC/3/N17/live.avi");
    EXPECT_EQ(toDirectFilePath(L"http://host/ABC/3/N17/live.avi"), L"ABC/3/N17/live.avi");
    EXPECT_EQ(toDirectFilePath(L"hostonly"), L"hostonly");
    EXPECT_EQ(toDirectFilePath(L"http://hostonly"), L"hostonly");
}
