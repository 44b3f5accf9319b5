// The playlist readers on texts of each format, and the decoding of a
// playlist file's bytes.
#include "kiv/indexing/PlaylistParsers.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

using Parser = std::function<void(const std::wstring&, PlaylistEntries&)>;

/// path|title|artist|duration of each entry, one line each.
std::wstring entriesText(const PlaylistEntries& entries)
{
    std::wstring out;
    // Empty fields keep their separators, so an entry with only a path reads plain.mp3||| and a
    // value that lands in the wrong field shows up as a mismatch.
    for (const PlaylistEntry& e : entries) out += e.path + L"|" + e.title + L"|" + e.artist + L"|" + e.duration + L"\n";
    return out;
}

struct Case {
    const char* name;
    Parser parser;
    const wchar_t* text;
    const wchar_t* expected;
};

const Parser m3u = parseM3U;
const Parser pls = parsePLS;
const Parser asx = parseASX;
const Parser ram = parseRAM;
// parseWPL and parseXSPF also take the path of the playlist itself; the lambdas fix one, so that
// all the readers fit Parser and can share one table.
const Parser wpl = [](const std::wstring& t, PlaylistEntries& e) { parseWPL(t, L"/l/a.wpl", e); };
const Parser xspf = [](const std::wstring& t, PlaylistEntries& e) { parseXSPF(t, L"/l/a.xspf", e); };

} // namespace

TEST(PlaylistParsers, EachFormatGivesItsEntriesInFileOrder)
{
    // The duration expected for 215 seconds depends on the format: 215000 from M3U, 21500 from PLS
    // and from the ASX value 00:03:35, and 21550 from the ASX value 3:35.5. XSPF already holds
    // 215000 and passes it through. Entries without a path differ too: ASX drops them, XSPF keeps
    // them with their title. In the WPL row the unknown element x ends the reading, so c.mp3 is
    // not expected.
    const Case cases[] = {
        {"m3u extended", m3u, L"#EXTM3U\n#EXTINF:215,Artist - Song\nsong.mp3\nplain.mp3\n",
         L"song.mp3|Song|Artist|215000\nplain.mp3|||\n"},
        {"m3u CRLF and no comma", m3u, L"#EXTINF:215\r\n a.mp3 \r\n", L"a.mp3|215||215000\n"},
        {"m3u title only, unknown length", m3u, L"#EXTINF:-1,Radio One\r\nhttp://r/x\r\n", L"http://r/x|Radio One||\n"},
        {"pls LF lines keep every character", pls,
         L"[playlist]\nFile1=song.mp3\nTitle1=Artist - Song\nLength1=215\nFile2=b.mp3\nNumberOfEntries=2\n",
         L"song.mp3|Song|Artist|21500\nb.mp3|||\n"},
        {"pls CRLF lines", pls, L"[playlist]\r\nFile1=a.mp3\r\nTitle1=Just a title\r\nLength1=-1\r\n",
         L"a.mp3|Just a title||\n"},
        {"pls without header keeps its first entry", pls, L"File1=a.mp3\nFile2=b.mp3\n", L"a.mp3|||\nb.mp3|||\n"},
        {"pls in the order of the numbers", pls, L"[playlist]\nfile2=b.mp3\nFILE1=a.mp3\n", L"a.mp3|||\nb.mp3|||\n"},
        {"asx durations", asx,
         L"<asx version=\"3.0\"><entry><ref href=\"a.mp3\"/><author>Art</author><title>T</title>"
         L"<duration value=\"00:03:35.00\"/></entry>"
         L"<ENTRY HREF=\"b.mp3\"><Duration value=\"00:03:35\"/></ENTRY>"
         L"<Entry><Ref href=\"x.mp3\"/><Ref href=\"c.mp3\"/><DURATION value=\"3:35.5\"/></Entry>"
         L"<entry><title>no path</title></entry></asx>",
         L"a.mp3|T|Art|21500\nb.mp3|||21500\nc.mp3|||21550\n"},
        {"asx malformed", asx, L"<asx><entry><ref href=\"a.mp3\"></entry>", L""},
        {"ram", ram, L"# comment\nsong.mp3\r\n\nrtsp://r/live", L"song.mp3|||\nrtsp://r/live|||\n"},
        {"wpl", wpl,
         L"<?wpl version=\"1.0\"?><smil><body><seq><media src=\" a.mp3 \"/><Media src=\"b.mp3\"/><x/>"
         L"<media src=\"c.mp3\"/></seq></body></smil>",
         L"a.mp3|||\nb.mp3|||\n"},
        {"wpl smart playlist", wpl, L"<smil><body><seq><smartPlaylist/><media src=\"a.mp3\"/></seq></body></smil>", L""},
        {"xspf", xspf,
         L"<?xml version=\"1.0\"?><playlist><trackList><track><location>My%20Song.mp3</location>"
         L"<title>AC+DC</title><creator>Art</creator><duration>215000</duration></track>"
         L"<track><location>file:///m/a%20b.mp3</location></track><track><title>none</title></track>"
         L"</trackList></playlist>",
         L"My Song.mp3|AC+DC|Art|215000\nfile:///m/a%20b.mp3|||\n|none||\n"},
    };
    for (const Case& c : cases) {
        // A new list for each case, so entries of one format cannot leak into the text compared
        // for the next.
        PlaylistEntries entries;
        c.parser(c.text, entries);
        EXPECT_EQ(entriesText(entries), c.expected) << c.name;
    }
}

TEST(PlaylistParsers, BrokenXmlReadsNothingAndSaysSo)
{
    LogCapture log;
    // All three broken inputs share this list, so the one check for emptiness below covers each of
    // them. The log has to be captured before the first parse, as the messages are the only other
    // sign of a failure.
    PlaylistEntries entries;
    parseWPL(L"<smil><body>", L"/l/broken.wpl", entries);
    parseXSPF(L"<playlist><title>x</title></playlist>", L"/l/empty.xspf", entries);
    parseXSPF(L"not xml", L"/l/none.xspf", entries);
    EXPECT_TRUE(entries.empty());
    const std::string text = log.text();
    EXPECT_NE(text.find("[PlaylistMediaHandler::processWPL] : Corrupted playlist"), std::string::npos);
    EXPECT_NE(text.find("[PlaylistMediaHandler::processXSPF]: playlist empty"), std::string::npos);
    EXPECT_NE(text.find("[PlaylistMediaHandler::processXSPF] : not a playlist"), std::string::npos);
}

TEST(PlaylistText, BytesAreDecodedByTheirMarkElseAsUtf8ElseLatin1)
{
    struct Bytes {
        const char* name;
        // A std::string with its own length, because some inputs contain zero bytes that would cut
        // a plain C string short.
        std::string bytes;
        bool utf8Only;
        std::wstring expected;
    };
    // Rows with zero bytes pass an explicit length: the UTF-16LE one is 8 bytes, two for the mark
    // and two for each of three characters. Some literals are split in two because a hex escape
    // takes every hex digit that follows: without the split, the a after \xbf would become part of
    // the escape.
    const Bytes cases[] = {
        {"utf-8", "caf\xc3\xa9.mp3", false, L"caf\u00e9.mp3"},
        {"latin-1", "caf\xe9.mp3", false, L"caf\u00e9.mp3"},
        {"utf-8 only replaces", "caf\xe9.mp3", true, L"caf\uFFFD.mp3"},
        {"utf-8 mark", "\xef\xbb\xbf" "a\xc3\xa9", false, L"a\u00e9"},
        {"utf-16le mark", std::string("\xff\xfe" "a\0\xe9\0\n\0", 8), false, L"a\u00e9\n"},
        {"utf-16be mark", std::string("\xfe\xff\0a\0\xe9", 6), false, L"a\u00e9"},
        {"a lone mark", "\xef\xbb\xbf", false, L""},
        {"empty", "", false, L""},
        {"ends at a zero byte", std::string("ab\0cd", 5), false, L"ab"},
    };
    for (const Bytes& c : cases)
        EXPECT_EQ(decodePlaylistBytes(c.bytes.data(), c.bytes.size(), c.utf8Only), c.expected) << c.name;
}

TEST(PlaylistText, OnlyTheFirst64KiBOfAFileAreRead)
{
    TempRoot root;
    const std::string path = root.path() + "/big.m3u";
    {
        // The inner block closes the stream, which flushes it, before the file is read back.
        std::ofstream out(path, std::ios::binary);
        // The first line takes 10 bytes and the filler the limit less 15, so the newline after it
        // sits 5 bytes before the limit. Only the four letters "last" of the final line still fit,
        // which is why the last entry must not be last.mp3. The filler starts with # and so reads
        // as a comment, not as a path.
        out << "first.mp3\n" << std::string(kPlaylistReadLimit - 10 - 5, '#') << "\nlast.mp3\n";
    }
    const std::wstring text = readPlaylistFile(kiv::platform::utf8ToWide(path), false);
    // The content is plain ASCII, one character per byte, so the length of the text equals the
    // byte limit.
    EXPECT_EQ(text.size(), kPlaylistReadLimit);
    PlaylistEntries entries;
    parseM3U(text, entries);
    // Stops the test here when nothing was parsed, as front and back on an empty list are
    // undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().path, L"first.mp3");
    EXPECT_NE(entries.back().path, L"last.mp3");
    EXPECT_TRUE(readPlaylistFile(L"/nonexistent/x.m3u", false).empty());
}
