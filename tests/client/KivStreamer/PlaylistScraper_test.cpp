// The web playlist scraper against a small HTTP stand-in on 127.0.0.1 that
// serves the fixture documents with their content types and logs every
// request; the text parsers directly on the edge cases of each format.

#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CPlaylistScraper.h"
#include "kiv/kivstreamer/CVekAtl.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "TempRoot.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using List = CPlaylistScraper::EntryList;
// The directory is set at build time and has to hold both playlist_server.py and the fixtures
// directory.
const std::string kDir = KIV_SCRAPER_DIR;

// Reads the whole log as it stands now; a file that cannot be opened gives an empty text.
std::string readLog(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The fixture's own addresses, as grep finds them, duplicates removed, order kept.
List addressesOf(const std::string& fixture)
{
    List out;
    const std::string command = "grep -o 'http://[^\"<]*' '" + kDir + "/fixtures/" + fixture + "'";
    // If the command cannot be started, the list stays empty, and the tests notice it when they
    // compare the count or ask for a filled list.
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    while (pipe && fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        CPlaylistScraper::addEntry(out, text);
    }
    if (pipe) pclose(pipe);
    return out;
}

class PlaylistServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt allows one application object per process, so a second suite has to reuse the first.
        // The object keeps references to argc and argv, which is why they are static, and it is
        // left alive until the process ends.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "kivstreamer_scraper_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a literal.
        char logName[] = "/tmp/kiv_scraper_log_XXXXXX";
        const int fd = mkstemp(logName);
        ASSERT_GE(fd, 0);
        // Only the name is needed from here on; the server gets it as an argument.
        close(fd);
        s_log = logName;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        s_pid = fork();
        if (s_pid == 0) {
            // The server's standard output becomes the write end of the pipe, which is how its
            // port number reaches the test.
            dup2(out[1], 1);
            close(out[0]);
            execlp("python3", "python3", (kDir + "/playlist_server.py").c_str(), (kDir + "/fixtures").c_str(),
                   logName, static_cast<char*>(nullptr));
            // Reached only when python3 cannot be started. _exit leaves without running the exit
            // handlers and without flushing the output buffers copied from the test process.
            _exit(127);
        }
        // While the parent held this end open, the read below would never see the end of the pipe
        // and would hang if the child died without printing anything.
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char port[32] = {0};
        // Waits for the server's first line, which is its port. An end of the pipe without a line
        // means that the child is gone, and the suite stops here.
        ASSERT_TRUE(fgets(port, sizeof port, in)) << "the python3 stand-in did not start";
        fclose(in);
        // stoi stops at the line break, so the text "8123" followed by a newline becomes a clean
        // port number in the address.
        s_base = L"http://127.0.0.1:" + kiv::platform::utf8ToWide(std::to_string(std::stoi(port)));
    }
    static void TearDownTestSuite()
    {
        // The id is -1 until a child exists, and kill with -1 would signal every process the user
        // may reach. A failed fork gives -1 as well.
        if (s_pid > 0) {
            // The wait after the signal collects the child, so that no zombie is left behind.
            kill(s_pid, SIGTERM);
            waitpid(s_pid, nullptr, 0);
        }
        unlink(s_log.c_str());
    }
    static std::wstring url(const std::wstring& path) { return s_base + path; }

    static pid_t s_pid;
    static std::string s_log;
    static std::wstring s_base;
};
pid_t PlaylistServer::s_pid = -1;
std::string PlaylistServer::s_log;
std::wstring PlaylistServer::s_base;

TEST_F(PlaylistServer, EachFixtureYieldsItsOwnAddressesInOrder)
{
    // The hint follows the format: pls and m3u give "winamp", both asx forms "w", ram and smil
    // "r", and qtl "quicktime".
    struct Case {
        const char* fixture;
        const wchar_t* hint;
    } cases[] = {{"radio.pls", L"winamp"}, {"list.m3u", L"winamp"}, {"ext.m3u", L"winamp"}, {"xml.asx", L"w"},
                 {"ini.asx", L"w"},        {"stream.ram", L"r"},    {"show.smil", L"r"},     {"movie.qtl", L"quicktime"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        CVekAtl satellite;
        std::wstring type, hint;
        HeldVariant out;
        ASSERT_EQ(satellite.ScrapeUrl(url(L"/" + kiv::platform::utf8ToWide(c.fixture)), type, hint, &out.v), 0);
        EXPECT_EQ(hint, c.hint);
        const List expected = addressesOf(c.fixture);
        // Without this check a fixture in which grep finds nothing would agree with a scrape that
        // finds nothing.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(VUtil::GetArrayLength(out.v), static_cast<LONG>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(VUtil::GetElementWString(out.v, static_cast<LONG>(i)), expected[i]);
    }
}

TEST_F(PlaylistServer, ClassificationWithoutEntries)
{
    // 5 stands for a page, 404 for a document that could not be had, and 2 for an answer without
    // entries. A server error such as 500 is reported as 404 too. The content type goes before the
    // extension: ini.asx sent as audio/x-scpls is read as a pls document, yields nothing and still
    // gets the "winamp" hint.
    struct Case {
        std::wstring url;
        int result;
        const wchar_t* hint;
    } cases[] = {
        {url(L"/page.html"), 5, L""},                                  // an HTML page
        {url(L"/live.mp3?type=audio/mpeg"), 404, L""},                 // not there at all
        {url(L"/single.txt?type=audio/mpeg"), 2, L"w"},                // a plain stream by its type
        {url(L"/single.txt?type=video/mp4"), 2, L"quicktime"},
        {url(L"/single.txt"), 2, L""},                                 // anything else
        {url(L"/status/500"), 404, L""},
        {url(L"/redirect?to=ftp://127.0.0.1/radio.pls"), 404, L""},    // no redirect off the web
        {url(L"/ini.asx?type=audio/x-scpls"), 2, L"winamp"},           // wrong format: nothing found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.url));
        std::wstring type, hint;
        List list;
        EXPECT_EQ(CPlaylistScraper().ScrapeUrl(c.url, type, hint, list), c.result);
        EXPECT_EQ(hint, c.hint);
        // The list has to stay empty whatever the result, so a caller may look at it without
        // checking the number first.
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(PlaylistServer, StreamLinksAndOtherSchemesCauseNoRequest)
{
    // Earlier tests have already written to the log, so only a comparison with its state at this
    // moment tells something.
    const std::string before = readLog(s_log);
    // The scheme decides before the extension does: mmsh with ".pls" and rtsp with ".m3u" are
    // taken as streams, not as playlists to fetch. The mms forms hint "w", rtsp and pnm hint "r",
    // and the remaining schemes and bare paths end with 404.
    struct Case {
        std::wstring url;
        int result;
        const wchar_t* hint;
    } cases[] = {
        {L"mms://127.0.0.1/x", 2, L"w"},       {L"mmsh://127.0.0.1/radio.pls", 2, L"w"},
        {L"mmst://127.0.0.1/x", 2, L"w"},      {L"mmsu://127.0.0.1/x", 2, L"w"},
        {L"rtsp://127.0.0.1/x.m3u", 2, L"r"},  {L"pnm://127.0.0.1/x", 2, L"r"},
        {L"file:///etc/passwd", 404, L""},     {L"ftp://127.0.0.1/radio.pls", 404, L""},
        {L"gopher://127.0.0.1/x.asx", 404, L""}, {L"/etc/hostname", 404, L""},
    };
    for (const Case& c : cases) {
        std::wstring type, hint;
        List list;
        EXPECT_EQ(CPlaylistScraper().ScrapeUrl(c.url, type, hint, list), c.result) << kiv::platform::wideToUtf8(c.url);
        EXPECT_EQ(hint, c.hint);
    }
    EXPECT_EQ(readLog(s_log), before) << "a stream link or another scheme reached the network";
}

TEST_F(PlaylistServer, DownloadFailuresAndTheSizeLimit)
{
    // The product gives a request 10 s; the path is the same with one.
    EXPECT_EQ(CPlaylistScraper().requestTimeoutMs(), 10000);
    // The first argument permits local files, which the end of this test turns on, and the second
    // is the timeout in milliseconds.
    const CPlaylistScraper stalling(false, 1000);
    CPlaylistScraper scraper;
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stalling.DownloadText(url(L"/stall"), text, CPlaylistScraper::kMaxDocument, L"Mozilla/4.0"), 404);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(1000 + 4000)); // slack for a busy machine
    // The lower bound shows that the 404 came from waiting and not from a connection refused at
    // once; it sits 100 ms under the timeout to allow for timer rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(scraper.DownloadText(url(L"/status/404"), text, CPlaylistScraper::kMaxDocument, L""), 404);
    // A redirect to another http address is followed, unlike the one to ftp in the classification
    // test.
    EXPECT_EQ(scraper.DownloadText(url(L"/redirect?to=" + url(L"/radio.pls")), text, 100000, L""), 0);
    EXPECT_NE(text.find("[playlist]"), std::string::npos);
    // An endless body stops at the limit and still counts as read.
    EXPECT_EQ(scraper.DownloadText(url(L"/endless"), text, CPlaylistScraper::kMaxDocument, L""), 0);
    // The text must end exactly at the limit, with nothing of the last received block beyond it.
    EXPECT_EQ(text.size(), CPlaylistScraper::kMaxDocument);
    List list;
    // The body repeats one address over and over, and duplicates are dropped, so the whole
    // document shrinks to one entry plus the cut one.
    EXPECT_EQ(scraper.scrapeM3u(url(L"/endless"), list), 0);
    // The cut ends the last line in the middle.
    EXPECT_EQ(list, (List{L"http://127.0.0.1/endless/entry", L"http://127.0.0.1/endless/"}));
    // A caller's text never names a local file; the library's may.
    EXPECT_EQ(scraper.DownloadText(kiv::platform::utf8ToWide(kDir + "/fixtures/radio.pls"), text, 100, L""), 404);
    // "[playlist]" has ten characters and the line break is the eleventh, so a limit of 11 gives
    // exactly the first line.
    EXPECT_EQ(CPlaylistScraper(true).DownloadText(kiv::platform::utf8ToWide(kDir + "/fixtures/radio.pls"), text, 11, L""), 0);
    EXPECT_EQ(text, "[playlist]\n");
    // The stalled request did reach the server, and the agent text passed to DownloadText went
    // with it.
    EXPECT_NE(readLog(s_log).find("GET /stall Mozilla/4.0"), std::string::npos);
}

TEST(PlaylistParsers, FormatEdgeCases)
{
    using Parser = int (*)(const std::string&, List&);
    // In a pls text the keys count up from 1 and the first missing number ends the reading, so
    // file3 without file2 is not seen. Section and key names match in either case.
    struct Case {
        const char* name;
        Parser parse;
        // For the basic format an address has to begin its line: a line with text or a blank
        // before it is passed over, as is an ftp address, and the reading goes on below. In the
        // asx case with a ">" inside the attribute, the address ends before the "/>", and an empty
        // href adds nothing.
        std::string text;
        // 0 means that entries were found. A pls text without its section and a smil text without
        // media give -1, while m3u, asx and qtl texts that yield nothing give 2.
        int result;
        // The order counts as well. The bytes c3 a9 of the UTF-8 case have to arrive as the one
        // character U+00E9.
        List entries;
    } cases[] = {
        {"pls gap ends the keys", CPlaylistScraper::parsePlsText,
         "[playlist]\nfile1=http://a/1\nfile3=http://a/3\n", 0, {L"http://a/1"}},
        {"pls without section", CPlaylistScraper::parsePlsText, "file1=http://a/1\n", -1, {}},
        {"pls last line without break", CPlaylistScraper::parsePlsText, "[Playlist]\r\nFile1=http://a/1", 0,
         {L"http://a/1"}},
        {"m3u last line is extinf", CPlaylistScraper::parseM3uText,
         "#EXTM3U\n#EXTINF:1,a\nhttp://a/1\n#EXTINF:2,b", 0, {L"http://a/1"}},
        {"m3u without extinf", CPlaylistScraper::parseM3uText, "#EXTM3U\nhttp://a/1\n", 2, {}},
        {"m3u plain pls inside", CPlaylistScraper::parseM3uText, "[playlist]\nFile1=http://a/1\n", 0,
         {L"http://a/1"}},
        {"basic one url", CPlaylistScraper::parseBasicText, "http://a/only", 0, {L"http://a/only"}},
        {"basic schemes and stop", CPlaylistScraper::parseBasicText,
         "rtmp://a/1\r\n--stop--http://a/x\nftp://a/2\nmms://a/3\n x http://a/4\nhttps://a/5", 0,
         {L"rtmp://a/1", L"mms://a/3", L"https://a/5"}},
        {"asx ini without entries", CPlaylistScraper::parseAsxText, "[Reference]\r\nTitle=x\r\n", 2, {}},
        // A cut document still gives the address its text holds.
        {"asx truncated xml", CPlaylistScraper::parseAsxText, "<asx><entry><ref href=\"http://a/1", 0, {L"http://a/1"}},
        {"asx unclosed ref", CPlaylistScraper::parseAsxText,
         "<asx><entry><ref href=\"http://a/1\"/><ref href=\"http://a/2\"></entry>", 0, {L"http://a/1", L"http://a/2"}},
        {"asx garbage", CPlaylistScraper::parseAsxText, "<<asx>&&<entry <\x01\xff>>", 2, {}},
        {"asx empty", CPlaylistScraper::parseAsxText, "", 2, {}},
        {"asx attribute cut", CPlaylistScraper::parseAsxText,
         "<asx><entry><ref href=\"http://a/1/>x\"/><ref href=\"\"/></entry></asx>", 0, {L"http://a/1"}},
        {"smil empty body", CPlaylistScraper::parseSmilText, "<smil><body></body></smil>", -1, {}},
        {"smil no smil", CPlaylistScraper::parseSmilText, "<html><body><p/></body></html>", -1, {}},
        {"smil par in body", CPlaylistScraper::parseSmilText,
         "<smil><body><par><video src=\"http://a/v\"/></par><seq><audio src=\"http://a/a\"/></seq></body></smil>", 0,
         {L"http://a/v", L"http://a/a"}},
        {"smil nested par", CPlaylistScraper::parseSmilText,
         "<smil><body><par><seq><video src=\"http://a/v\"/></seq></par></body></smil>", 0, {L"http://a/v"}},
        {"smil body without media", CPlaylistScraper::parseSmilText, "<smil><body><p/></body></smil>", -1, {}},
        {"qtl garbage", CPlaylistScraper::parseQtlText, "<?quicktime <<<<", 2, {}},
        {"utf-8 entry", CPlaylistScraper::parseBasicText, "http://a/caf\xc3\xa9", 0, {L"http://a/caf\u00e9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        EXPECT_EQ(c.parse(c.text, list), c.result);
        EXPECT_EQ(list, c.entries);
    }
}

} // namespace

namespace {

/// The streaming core on the stand-in's documents (no engine factory).
class WebMedia : public PlaylistServer {
protected:
    std::wstring webId(const std::wstring& path, const wchar_t* mediaType)
    {
        // Plain VARIANTs without a holder, since ProcessTranscodeUrl takes them over and clears
        // them. They have to be initialised first, because their contents are undefined until
        // then.
        VARIANT urlInfo, deviceInfo, formats;
        VariantInit(&urlInfo);
        VariantInit(&deviceInfo);
        VariantInit(&formats);
        VUtil::CreateVariantArray(urlInfo, 1);
        VUtil::PutPair(urlInfo, 0, L"mediaType", mediaType);
        bool transcode = false;
        std::wstring id;
        core.ProcessTranscodeUrl(url(path), urlInfo, deviceInfo, formats, false, transcode, id, L"ann");
        return id;
    }
    // Members are destroyed in reverse order, so the root outlives the core that follows it.
    TempRoot root;
    CMainStreamer core;
};

TEST_F(WebMedia, ScrapedWebPlaylistBecomesItsEntries)
{
    int status = -5;
    auto playlist = core.GetMediaInfo(L"ann", webId(L"/radio.pls", L"audio"), 0, L"", status);
    ASSERT_TRUE(playlist);
    const List expected = addressesOf("radio.pls");
    ASSERT_EQ(playlist->count(), static_cast<int>(expected.size()));
    // Playlist positions count from 1 and the expected list from 0, hence the shift by one.
    for (int i = 0; i < playlist->count(); ++i) {
        EXPECT_EQ(playlist->getItem(i + 1)->getPath(), expected[static_cast<std::size_t>(i)]);
        // The entries carry the claimed type as it was given, without a ".web" ending.
        EXPECT_EQ(playlist->getItem(i + 1)->getMediaType(), L"audio");
    }
    // Pictures are no streams: nothing is left to play.
    StreamRequest request;
    request.mediumId = webId(L"/pictures.m3u", L"video");
    request.login = L"ann";
    // Once the picture entries are dropped, the playlist is empty, and the start ends with 1
    // instead of reaching an engine.
    EXPECT_EQ(core.StartStream(request), 1);
}

TEST_F(WebMedia, StreamInfoOfNestedPlaylists)
{
    HeldVariant info;
    // The same address gives -1 with 0 as the last argument and 404 with 5, so that number decides
    // whether the entries are tried at all.
    EXPECT_EQ(core.GetUrlStreamInfo(url(L"/radio.pls"), &info.v, 0), -1);
    // No entry of the playlist answers: the call ends with 404.
    EXPECT_EQ(core.GetUrlStreamInfo(url(L"/radio.pls"), &info.v, 5), 404);
    const std::string log = readLog(s_log);
    // The playlist itself was requested, so the 404 above cannot come from a call that never asked
    // for it.
    EXPECT_NE(log.find("GET /radio.pls"), std::string::npos);
}

} // namespace
