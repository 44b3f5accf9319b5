// The body reads of the single HTTP request and the URL helpers around it,
// against the python stand-in on 127.0.0.1: bodies read whole, in pieces,
// from offsets past 4 GiB and against a deadline; headers; URL splitting and
// percent coding; downloads that must arrive whole (cut, refused, empty and
// oversized bodies leave the target as it was); temporary files and file://
// copies; text bodies and content-type probes.

#include "kiv/foundation/CWin32HttpRequest.h"
#include "kiv/foundation/HttpDownloads.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

/// The stand-in's body byte at position i.
unsigned char bodyByte(uint64_t i) { return static_cast<unsigned char>((i * 7 + i / 251) % 256); }

// Each byte becomes one wide character without decoding, so this suits ASCII text only, such as
// the paths and URLs built here.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// The files of folder whose name contains part.
int filesLike(const std::string& folder, const std::string& part)
{
    // Only the folder itself is searched, not its subfolders, and the match may be anywhere in the
    // name.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(part) != std::string::npos)
            ++n;
    return n;
}

class HttpDownloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0)
            KIV_SKIP_OR_FAIL("python3 is not installed");
        server = std::make_unique<StandInServer>(root.path());
        ASSERT_TRUE(server->ok()) << "the stand-in did not start";
        folder = root.path() + "/target";
        fs::create_directories(folder);
    }

    /// A request for the stand-in's path, sent.
    std::unique_ptr<CWin32HttpRequest> open(const std::string& pathAndQuery)
    {
        std::wstring path, host, scheme;
        uint32_t port = 0;
        splitUrl(server->wurl(pathAndQuery), path, host, port, scheme);
        auto request = std::make_unique<CWin32HttpRequest>(host.c_str(), port, path.c_str(), nullptr, nullptr, true,
                                                           false);
        // EXPECT is used because ASSERT returns without a value, which a function that returns a
        // pointer cannot do. A failed connect is therefore reported, and the test still gets the
        // request.
        EXPECT_EQ(request->connect(0, L"Mozilla/5.0 (compatible;)", L"GET", nullptr), 0) << pathAndQuery;
        return request;
    }

    // Members are destroyed in reverse order, so the server goes before the root folder it was
    // started with.
    TempRoot root;
    std::unique_ptr<StandInServer> server;
    std::string folder;
};

TEST(UrlHelpers, SplitsUrlsIntoHostPortAndPath)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
        uint32_t port;
        const wchar_t* path;
    };
    // An explicit port wins over the scheme's default of 443 or 80, and a URL without a scheme
    // counts as http. The path comes back without its leading slash, and the scheme is matched
    // without case.
    const Case cases[] = {
        {L"https://host/a/b.xml", L"host", 443, L"a/b.xml"},
        {L"http://host:8080/x", L"host", 8080, L"x"},
        {L"host/x", L"host", 80, L"x"},
        {L"http://host", L"host", 80, L""},
        {L"HTTPS://host:8443/", L"host", 8443, L""},
    };
    for (const Case& c : cases) {
        std::wstring path, host;
        uint32_t port = 0;
        splitUrl(c.url, path, host, port);
        EXPECT_EQ(host, c.host) << testing::PrintToString(std::wstring(c.url));
        EXPECT_EQ(port, c.port) << testing::PrintToString(std::wstring(c.url));
        EXPECT_EQ(path, c.path) << testing::PrintToString(std::wstring(c.url));
    }
}

TEST(UrlHelpers, EncodesAndDecodesPercentTexts)
{
    struct Case {
        std::wstring plain, encoded;
    };
    const Case cases[] = {
        {L"a b&c", L"a+b%26c"},
        {L"!'()*-._~AZaz09", L"!'()*-._%7EAZaz09"},
        {L"caf\u00e9/?=", L"caf%C3%A9%2F%3F%3D"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(urlEncode(c.plain), c.encoded) << testing::PrintToString(c.plain);
        EXPECT_EQ(urlDecode(c.encoded), c.plain) << testing::PrintToString(c.encoded);
    }
    // A '%' without two hexadecimal digits after it stays as it is.
    const Case literal[] = {
        {L"100%", L"100%"}, {L"5%4", L"5%4"}, {L"%G1x", L"%G1x"}, {L"%%41", L"%A"}, {L"a%2", L"a%2"},
    };
    // Here the first text is the input to the decoder and the second its expected result. In
    // "%%41" the first '%' is followed by "%4", which is no hex pair, so it stays, and the %41
    // after it becomes 'A'.
    for (const Case& c : literal)
        EXPECT_EQ(urlDecode(c.plain), c.encoded) << testing::PrintToString(c.plain);
}

TEST_F(HttpDownloads, ReadsBodiesInPiecesAndFromOffsetsPastFourGiB)
{
    auto request = open("/data?size=30000");
    std::string body;
    char piece[7000];
    for (;;) {
        std::size_t n = 0;
        // An offset of -1 carries on where the last read stopped. The end of the body is a
        // successful read of zero bytes, so at least five reads of up to 7000 bytes come before it
        // for a body of 30000.
        ASSERT_TRUE(request->read(piece, -1, sizeof piece, n));
        if (n == 0)
            break;
        EXPECT_LE(n, sizeof piece);
        body.append(piece, n);
    }
    ASSERT_EQ(body.size(), 30000u);
    for (std::size_t i = 0; i < body.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), bodyByte(i)) << "byte " << i;

    // A read from another offset asks again with a 64-bit range.
    auto ranged = open("/data?ranges=1&size=6000000000");
    // The offset is above 4294967296, so cutting it to 32 bits would ask for byte 705032707 and
    // the pattern check would fail.
    const uint64_t offset = 5000000003ULL;
    std::size_t n = 0;
    ASSERT_TRUE(ranged->read(piece, static_cast<int64_t>(offset), 100, n));
    ASSERT_EQ(n, 100u);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<unsigned char>(piece[i]), bodyByte(offset + i)) << "byte " << i;
    ranged.reset();
    const auto seen = server->requests();
    ASSERT_FALSE(seen.empty());
    // The log's last entry is the request made by read, since the one sent by open came earlier.
    // The range has no end, although only 100 bytes were wanted.
    EXPECT_EQ(seen.back().header("Range"), "bytes=5000000003-");

    void* all = nullptr;
    std::size_t size = 0;
    auto whole = open("/data?size=25000");
    ASSERT_TRUE(whole->readAll(all, size));
    EXPECT_EQ(size, 25000u);
    EXPECT_EQ(static_cast<unsigned char*>(all)[24999], bodyByte(24999));
    // The caller owns the block that readAll hands out and releases it with free, not delete.
    std::free(all);
}

TEST_F(HttpDownloads, BrokenBodiesFailTheReadAndADeadlineEndsIt)
{
    void* all = nullptr;
    std::size_t size = 0;
    auto cut = open("/data?size=50000&cut=20000");
    // When readAll fails the pointer stays null, so a caller has nothing to release. The same
    // holds for the cancelled read below.
    EXPECT_FALSE(cut->readAll(all, size)) << "a body cut short is not whole";
    EXPECT_EQ(all, nullptr);

    // The flag is already set before the read starts, so the call must notice it even though the
    // server would deliver a whole body.
    volatile bool cancel = true;
    auto cancelled = open("/data?size=50000");
    EXPECT_FALSE(cancelled->readAll(all, size, &cancel));
    EXPECT_EQ(all, nullptr);

    std::string text;
    auto tooLong = open("/data?size=5000&type=text/plain");
    // A body over the limit is an error here and is not shortened, whereas httpGetText cuts its
    // text to the length asked for.
    EXPECT_FALSE(tooLong->readToString(text, 1000));

    // A trickling body and a one-second deadline: the read gives up in time.
    auto slow = open("/data?size=200000&trickle=1500");
    std::vector<char> buffer(200000);
    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    // The last argument is the deadline in seconds. The lower bound of 900 ms shows that the call
    // waited for the deadline instead of failing at once, and the upper bound leaves room for a
    // slow machine.
    EXPECT_FALSE(slow->timedRead(buffer.data(), -1, buffer.size(), n, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // After a missed deadline the request cannot be used again, even for ten bytes; a caller has
    // to open a new one.
    EXPECT_FALSE(slow->read(buffer.data(), -1, 10, n)) << "the request was closed";

    auto quick = open("/data?size=3000");
    EXPECT_TRUE(quick->timedRead(buffer.data(), -1, 3000, n, 5));
    EXPECT_EQ(n, 3000u);
}

TEST_F(HttpDownloads, ReadsNamedHeadersTypeLengthAndCookies)
{
    auto request = open("/data?size=12&type=text/xml&header=X-Kiv:one&header=X-Kiv:two&header=Set-Cookie:a=b");
    std::wstring value;
    // The index is both input and output: it says how many matching headers to pass over, and a
    // hit moves it on by one. Starting at 0, the calls give "one", then "two", then false, so a
    // loop can collect repeated headers.
    int index = 0;
    ASSERT_TRUE(request->getHeader(L"x-kiv", value, &index));
    EXPECT_EQ(value, L"one");
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(request->getHeader(L"X-Kiv", value, &index));
    EXPECT_EQ(value, L"two");
    EXPECT_FALSE(request->getHeader(L"X-Kiv", value, &index));
    EXPECT_FALSE(request->getHeader(L"X-None", value));
    std::wstring cookie;
    EXPECT_EQ(request->getCookie(cookie), 0);
    EXPECT_EQ(cookie, L"a=b");
    std::wstring type;
    // The start value -5 is neither a possible length nor the error code -1, so an untouched
    // variable can be told from a written one.
    int64_t length = -5;
    EXPECT_EQ(request->getContentTypeAndLength(type, length), 0);
    EXPECT_EQ(type, L"text/xml");
    EXPECT_EQ(length, 12);

    auto unsized = open("/data?size=12&nolength=1&type=none");
    length = -5;
    EXPECT_EQ(unsized->getContentTypeAndLength(type, length), CWin32HttpRequest::kHeaderNotFound);
    EXPECT_EQ(length, -5) << "a missing length leaves it as it was";
    // This request is never connected. The getters answer -1 for it, which keeps "nothing was
    // sent" apart from kHeaderNotFound, where a response came without the header.
    CWin32HttpRequest unsent(L"127.0.0.1", 80, L"", nullptr, nullptr, false, false);
    EXPECT_EQ(unsent.getContentTypeAndLength(type, length), -1);
    EXPECT_EQ(unsent.getCookie(cookie), -1);
}

TEST_F(HttpDownloads, DownloadsLandOnlyWhenWhole)
{
    const std::string target = folder + "/file.bin";
    const std::wstring wtarget = widen(target);
    std::wstring type;
    ASSERT_TRUE(downloadToFile(server->wurl("/data?size=25000&type=application/x-test"), wtarget, type));
    EXPECT_EQ(type, L"application/x-test");
    ASSERT_EQ(fs::file_size(target), 25000u);

    // The target now holds known text, so each failing download below can be checked for having
    // left the old file in place.
    writeFile(target, "the installed file");
    const std::string big = root.path() + "/big.bin";
    // One byte over the limit, 4194305 in all, is the smallest body that has to be refused.
    writeFile(big, std::string(kHttpTextLimit + 1, 'k'));
    struct Case {
        std::string path;
        const char* why;
    };
    // The last two rows differ in what the server announces. Without a length the excess can only
    // be noticed while the body arrives, so the limit has to be checked there as well.
    const Case failures[] = {
        {"/data?size=50000&cut=20000", "cut midway"},
        {"/status/404", "not found"},
        {"/data?size=0", "empty body"},
        {"/data?file=" + big, "longer than 4 MiB"},
        {"/data?nolength=1&file=" + big, "longer than 4 MiB, no length"},
    };
    for (const Case& c : failures) {
        EXPECT_FALSE(downloadToFileSimple(server->wurl(c.path), wtarget)) << c.why;
        std::ifstream in(target, std::ios::binary);
        const std::string now(std::istreambuf_iterator<char>(in), {});
        // A plain truth check keeps the content out of the failure message, since a wrongly
        // replaced target could be 4 MiB long.
        EXPECT_TRUE(now == "the installed file") << c.why << ": the target changed (" << now.size() << " bytes)";
        // The search covers the target's own folder, for names that hold the target's name between
        // dots.
        EXPECT_EQ(filesLike(folder, ".file.bin."), 0) << c.why << ": no temporary file is left";
    }
    EXPECT_FALSE(fs::exists(folder + "/empty.bin"));
    EXPECT_FALSE(downloadToFileSimple(server->wurl("/data?size=0"), widen(folder + "/empty.bin")));
    EXPECT_FALSE(fs::exists(folder + "/empty.bin")) << "an empty body makes no file";

    // A caller may allow more, and may refuse what arrived.
    EXPECT_TRUE(downloadToFile(server->wurl("/data?file=" + big), wtarget, type, 8u << 20));
    EXPECT_EQ(fs::file_size(target), 4194305u);
    // The last argument is a check that receives the downloaded body. When it returns false the
    // download fails and the earlier file stays, so the size is still 4194305 and not 10.
    EXPECT_FALSE(downloadToFile(server->wurl("/data?size=10"), wtarget, type, kHttpTextLimit,
                                [](const std::string&) { return false; }));
    EXPECT_EQ(fs::file_size(target), 4194305u);
    // Only http and https go over the network.
    EXPECT_FALSE(downloadToFileSimple(L"ftp://127.0.0.1/x", wtarget));
    EXPECT_FALSE(downloadToFileSimple(widen("file://" + target), widen(folder + "/copy")));
}

TEST_F(HttpDownloads, TemporaryDownloadsAndLocalCopies)
{
    struct Case {
        std::string url;
        const wchar_t* extension;
        const char* ending;
    };
    // An extension given by the caller wins. Otherwise it comes from the last part of the URL's
    // path, without the query, and .jpg is the fallback. In "/data/a.b/c" the dot belongs to a
    // folder, so the result ends in .jpg.
    const Case cases[] = {
        {server->url("/data/img.png?size=10"), L"", ".png"},
        {server->url("/data?size=10"), L"", ".jpg"},
        {server->url("/data/a.b/c?size=10"), L"", ".jpg"},
        {server->url("/data/a.xml?size=10&x=1"), L"", ".xml"},
        {server->url("/data?size=10"), L".xml", ".xml"},
    };
    for (const Case& c : cases) {
        std::wstring type;
        const std::wstring path = downloadToTempFile(widen(c.url), type, c.extension);
        ASSERT_FALSE(path.empty()) << c.url;
        const std::string name = fs::path(std::string(path.begin(), path.end())).filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("Zelp", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - std::string(c.ending).size()), c.ending) << c.url;
        EXPECT_EQ(fs::file_size(std::string(path.begin(), path.end())), 10u);
        EXPECT_EQ(fs::status(std::string(path.begin(), path.end())).permissions() &
                      (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << "a temporary download is its owner's alone";
        // The temporary file stays until the caller removes it, and these are not made in the
        // fixture's target folder by request, so the test deletes each one.
        fs::remove(std::string(path.begin(), path.end()));
    }
    EXPECT_TRUE(downloadToTempFileSimple(server->wurl("/status/404")).empty());

    const std::string local = folder + "/a b.txt";
    writeFile(local, "local bytes");
    const std::wstring copy = downloadToTempFileSimple(widen("file://" + folder + "/a%20b.txt"));
    ASSERT_FALSE(copy.empty());
    std::ifstream in(std::string(copy.begin(), copy.end()), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "local bytes");
    EXPECT_TRUE(downloadToTempFileSimple(widen("file://" + folder + "/missing.txt")).empty())
        << "a copy that fails gives no path";
}

TEST_F(HttpDownloads, ACancelFlagEndsAStalledDownload)
{
    std::atomic<bool> cancel{false};
    HttpRequestOptions options;
    // The options hold only a pointer, so the flag must outlive the download that watches it.
    options.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    std::wstring type;
    const auto start = std::chrono::steady_clock::now();
    // The check is an EXPECT so that the test always reaches the join below; leaving with a
    // running std::thread would end the whole program.
    EXPECT_TRUE(downloadToTempFile(server->wurl("/data?size=50000&stall=20000"), type, L"", kHttpTextLimit, options)
                    .empty());
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not the 30 s of a stall";
}

TEST_F(HttpDownloads, TextBodiesAndProbes)
{
    const std::string file = folder + "/text.txt";
    // Nine characters in eleven bytes of UTF-8, as the two German letters take two bytes each.
    writeFile(file, "gr\xc3\xbc\xc3\x9f dich");
    std::wstring text, type;
    ASSERT_TRUE(httpGetText(server->wurl("/data?type=text/plain&file=" + file), text, type, L"Kiv", 1000));
    EXPECT_EQ(text, L"gr\u00fc\u00df dich");
    EXPECT_EQ(type, L"text/plain");
    text.clear();
    // A body longer than the wanted length is a success with shortened text; here the first two
    // characters remain.
    ASSERT_TRUE(httpGetText(server->wurl("/data?file=" + file), text, type, L"Kiv", 2));
    EXPECT_EQ(text, L"gr");
    // The limit on the body is separate from the wanted length: 5000000 bytes are refused although
    // ten characters would do.
    EXPECT_FALSE(httpGetText(server->wurl("/data?size=5000000"), text, type, L"Kiv", 10)) << "past 4 MiB";
    EXPECT_FALSE(httpGetText(server->wurl("/data?size=50000&cut=100"), text, type, L"Kiv", 10));

    // A refused player request is tried once more as a browser.
    const std::size_t before = server->requests().size();
    EXPECT_FALSE(httpGetText(server->wurl("/status/403"), text, type, L"NSPlayer/10.0.0.3646 WMFSDK/10.0", 10));
    const auto seen = server->requests();
    // One call makes two requests. The second is refused as well, so the call fails, but its
    // User-Agent shows that the retry took place.
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().header("User-Agent"), "Mozilla/4.0");

    type.clear();
    // The result is 0 on success, the HTTP status when the server refuses, and 7 when no
    // connection is made. The last of these has a text in wininetErrorText.
    EXPECT_EQ(httpGetUrl(server->wurl("/data?size=10&type=video/mp4"), type), 0);
    EXPECT_EQ(type, L"video/mp4");
    EXPECT_EQ(httpGetUrl(server->wurl("/status/404"), type), 404);
    EXPECT_EQ(httpGetUrl(L"http://127.0.0.1:" + std::to_wstring(freePort()) + L"/x", type), 7);
    EXPECT_FALSE(wininetErrorText(7).empty());
}

} // namespace
