// The grabber's HTTP downloads against the data-service stand-in: URL
// parsing, temporary files, compressed bodies, refused peers, stalls and
// bodies cut short.
#include "GuideStandIns.h"

#include "kiv/guide/CWin32HttpRequest.h"
#include "kiv/guide/GuideFiles.h"
#include "kiv/guide/HttpDownloads.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using kiv::guide::CWin32HttpRequest;
using namespace kiv::guide;

namespace {

const std::string kLineup = "/dataservice.asmx/RequestLineupData?UUID=tok%2B0123abcd%2F%3D&ProviderId=L1";

/// Files in the grabber's private temporary folder.
std::size_t tempFiles()
{
    const std::string folder = kiv::platform::wideToUtf8(CFileTools::getTempSubFolder(L"GuideFetcher"));
    std::size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix that downloadToTempFile gives its files.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Zelp", 0) == 0)
            ++n;
    return n;
}

class HttpDownloadTest : public GuideServiceTest {};

} // namespace

TEST(HttpUrlTest, ParseUrlAndTemporaryExtension)
{
    const struct {
        std::wstring url, scheme, host;
        int port;
        std::wstring path, extension;
    } cases[] = {
        {L"https://data.example/dataservice.asmx/RegisterUser?UUID=a&ZipCode=1", L"https", L"data.example", 443,
         L"dataservice.asmx/RegisterUser?UUID=a&ZipCode=1", L".jpg"},
        {L"http://h.example:8080/a.xml?x=1", L"http", L"h.example", 8080, L"a.xml?x=1", L".xml"},
        {L"http://h.example", L"http", L"h.example", 80, L"", L".example"},
        {L"HTTPS://h:0/x", L"https", L"h", 443, L"x", L".jpg"},
        {L"h.example/p", L"http", L"h.example", 80, L"p", L".example/p"},
    };
    for (const auto& c : cases) {
        std::wstring scheme, host, path;
        int port = 0;
        CWin32HttpRequest::parseUrl(c.url, scheme, host, port, path);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
    // An extension given by the caller wins, as .txt does over .xml. Otherwise the query is left
    // out of the search, so a.xml?x=1 gives .xml, and a text without a dot falls back to .jpg.
    EXPECT_EQ(tempExtension(L"https://data.example/dataservice.asmx/RegisterUser?UUID=a", L""), L".jpg");
    EXPECT_EQ(tempExtension(L"http://h:8080/a.xml?x=1", L""), L".xml");
    EXPECT_EQ(tempExtension(L"http://h/a.xml?x=1", L".txt"), L".txt");
    EXPECT_EQ(tempExtension(L"nodot", L""), L".jpg");
    // A plus becomes a blank, while the incomplete escape at the end stays as text.
    EXPECT_EQ(urlDecode("a%20b+c%2"), L"a b c%2");
    // The escaped bytes are read as UTF-8 together: %C3%A9 is two bytes but one character.
    EXPECT_EQ(urlDecode("%C3%A9t%C3%A9"), L"\u00e9t\u00e9");
}

TEST(HttpUrlTest, GzipWrapperFaultsFail)
{
    std::string deflated;
    {
        // "hello" as a raw deflate stream (stored block).
        deflated = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
        std::string out;
        ASSERT_TRUE(CWin32HttpRequest::inflateRaw(deflated, out));
        EXPECT_EQ(out, "hello");
    }
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Eight zero bytes fill the trailer's place. The good rows pass with them, so its checksum and
    // size need not match the body here.
    const std::string trailer(8, '\0');
    // An optional field between the ten header bytes and the deflate data has to be stepped over
    // exactly: a file name runs to its zero byte, and an extra field starts with a two-byte
    // length, here 2 for "xy". The cut stream keeps 7 of 10 deflate bytes, so only two of the five
    // letters are there. It fails only because the last eight bytes are held back as the trailer;
    // read as data, their zeros would fill the gap.
    const struct {
        const char* what;
        std::string body;
        bool ok;
    } cases[] = {
        {"plain", header + deflated + trailer, true},
        {"file name skipped", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "f.xml" + '\0' + deflated + trailer, true},
        {"extra field skipped", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03", 10) + std::string("\x02\x00xy", 4) + deflated + trailer, true},
        {"bad magic", std::string("\x1f\x8c\x08\x00\0\0\0\0\0\x03", 10) + deflated + trailer, false},
        {"not deflate", std::string("\x1f\x8b\x07\x00\0\0\0\0\0\x03", 10) + deflated + trailer, false},
        {"8 bytes after the header", header + trailer, false},
        {"unterminated name", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + "name-without-end", false},
        {"cut stream", header + deflated.substr(0, 7) + trailer, false},
        {"short", std::string("\x1f\x8b\x08", 3), false},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CWin32HttpRequest::gunzip(c.body, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, "hello") << c.what;
        }
    }
}

TEST_F(HttpDownloadTest, CompressedBodiesAreDecodedWhole)
{
    // Whatever the encoding, the caller must see the same XML: the declaration at position 0 and
    // the station's ampersand still escaped, since decoding the transfer does not touch the
    // markup.
    for (const char* mode : {"", "gzip", "gzip-name", "deflate"}) {
        m_titan->setMode(mode);
        std::wstring scheme, host, path;
        int port = 0;
        CWin32HttpRequest::parseUrl(m_titan->url(kLineup), scheme, host, port, path);
        CWin32HttpRequest request(host, port, path, L"", L"", false);
        ASSERT_EQ(request.connect(0, nullptr, L"GET", nullptr), 0) << mode;
        EXPECT_EQ(request.getStatusCode(), 200);
        std::string contentType;
        int64_t length = 0;
        EXPECT_EQ(request.getContentInfo(contentType, length), 0);
        EXPECT_EQ(contentType, "text/xml; charset=utf-8");
        std::string body;
        ASSERT_TRUE(request.readAll(body)) << mode;
        EXPECT_NE(body.find("<St s=\"1002\" cs=\"A&amp;B\""), std::string::npos) << mode;
        EXPECT_EQ(body.find("<?xml"), 0u) << mode;
    }
    // A damaged body does not show at connect, which still returns 0; only the result of readAll
    // tells the caller.
    for (const char* mode : {"gzip-badheader", "gzip-short", "gzip-broken"}) {
        m_titan->setMode(mode);
        std::wstring scheme, host, path;
        int port = 0;
        CWin32HttpRequest::parseUrl(m_titan->url(kLineup), scheme, host, port, path);
        CWin32HttpRequest request(host, port, path, L"", L"", false);
        ASSERT_EQ(request.connect(0, nullptr, L"GET", nullptr), 0) << mode;
        std::string body;
        EXPECT_FALSE(request.readAll(body)) << mode;
    }
}

TEST_F(HttpDownloadTest, ReadAtSkipsAheadWithARange)
{
    std::wstring scheme, host, path;
    int port = 0;
    CWin32HttpRequest::parseUrl(m_titan->url(kLineup), scheme, host, port, path);
    CWin32HttpRequest request(host, port, path, L"", L"", false);
    ASSERT_EQ(request.connect(0, nullptr, L"GET", nullptr), 0);
    char first[5];
    std::size_t count = 0;
    // Position -1 reads on from where the stream stands, here the start of the body.
    ASSERT_TRUE(request.readAt(first, -1, sizeof first, count));
    EXPECT_EQ(std::string(first, count), "<?xml");
    // The stand-in ignores ranges; what matters is the second request and its header.
    char again[5];
    // The stream stands at byte 5 by now, so an offset of 100 is a jump ahead.
    ASSERT_TRUE(request.readAt(again, 100, sizeof again, count));
    // Two requests are the connect and the jump to 100, so the read at -1 must not have made one
    // of its own.
    EXPECT_EQ(m_titan->paths().size(), 2u);
}

TEST_F(HttpDownloadTest, TemporaryFilesAreCompleteOrAbsent)
{
    // The count is taken first, so files already in the folder do not matter. The good download is
    // removed below, and the refused ones must leave nothing behind.
    const std::size_t before = tempFiles();
    const std::string saved = downloadToTempFile(m_titan->url(kLineup), L".xml");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.rfind(".xml"), saved.size() - 4);
    EXPECT_NE(saved.find("/Zelp"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    EXPECT_NE(readBytes(saved).find("</LineupData>"), std::string::npos);
    std::filesystem::remove(saved);

    const struct {
        const char* mode;
        std::wstring url;
    } refused[] = {
        {"status 404", m_titan->url(kLineup)},
        {"truncated", m_titan->url(kLineup)},
        {"redirect-http", m_titan->url(kLineup)},
        {"", L"file:///etc/passwd"},
        {"", L"ftp://127.0.0.1/x"},
        {"", L"https://localhost:" + std::to_wstring(m_titan->port()) + L"/dataservice.asmx/x"}, // another name
    };
    for (const auto& c : refused) {
        m_titan->setMode(c.mode);
        EXPECT_EQ(downloadToTempFile(c.url, L""), "") << c.mode;
    }
    EXPECT_EQ(tempFiles(), before);
    std::string type;
    // A download to a named file follows the same rule: a body cut short leaves no file at the
    // target.
    const std::string target = m_root.path() + "/cut.xml";
    m_titan->setMode("truncated");
    EXPECT_FALSE(downloadToFile(m_titan->url(kLineup), target, type));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(HttpDownloadTest, AStalledTransferEndsOnTheStopFlagOrTheSpeedLimit)
{
    m_titan->setMode("stall");
    std::atomic<bool> stop{false};
    // The flag goes up while the transfer is already hanging, so the download has to notice it in
    // the middle of a wait and not just at the start.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadToTempFile(m_titan->url(kLineup), L"", &stop), "");
    // The thread uses the local flag and must be joined before the test ends; destroying a
    // joinable std::thread ends the program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::wstring scheme, host, path;
    int port = 0;
    CWin32HttpRequest::parseUrl(m_titan->url(kLineup), scheme, host, port, path);
    CWin32HttpRequest request(host, port, path, L"", L"", false);
    // No stop flag is passed in this half, so the one-second low-speed limit alone has to end the
    // read. The connect still succeeds, because the stall shows only in the body.
    request.setLowSpeedTime(1);
    ASSERT_EQ(request.connect(0, nullptr, L"GET", nullptr), 0);
    std::string body;
    const auto second = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.readAll(body));
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(20)); // curl averages the speed over a few seconds
}

TEST_F(HttpDownloadTest, TextRequestsKeepTheLimit)
{
    std::wstring text;
    std::string type;
    ASSERT_TRUE(httpGetText(m_titan->url(kLineup), text, type, L"Mozilla/5.0 (compatible;)", 100000));
    // The closing tag shows that the whole body came through within the limit of 100000.
    EXPECT_NE(text.find(L"</LineupData>"), std::wstring::npos);
    m_titan->setMode("status 500");
    text.clear();
    EXPECT_FALSE(httpGetText(m_titan->url(kLineup), text, type, L"Mozilla/5.0 (compatible;)", 100000));
    // The file exists on a normal Linux system, so it is the scheme that must be refused, not a
    // missing file.
    EXPECT_FALSE(httpGetText(L"file:///etc/passwd", text, type, L"Mozilla/5.0 (compatible;)", 100000));
}
