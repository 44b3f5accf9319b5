// The single HTTP request against the python stand-in on 127.0.0.1 (http and
// https): URL parsing, the headers it sends, status, type and length as curl
// sees them, 64-bit ranges and lengths, and the refusals: bad hosts and
// paths, other schemes, redirect loops and scheme changes, silent servers
// and certificates that do not fit; the gzip and raw deflate decoding.

#include "kiv/foundation/CWin32HttpRequest.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Parsed {
    std::wstring path, host, scheme;
    uint32_t port{0};
};

Parsed parse(const std::wstring& url)
{
    Parsed p;
    CWin32HttpRequest::parseUrl(url, p.path, p.host, p.port, p.scheme);
    return p;
}

// Collects the command's standard output up to its end. A command that cannot be started and one
// that prints nothing both give an empty string, since the exit status is dropped.
std::string shellOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

/// The request for url (its scheme decides TLS) with the media library's
/// options; its result code.
int probe(const std::wstring& url, std::unique_ptr<CWin32HttpRequest>& request, uint64_t rangeStart = 0,
          const wchar_t* extra = nullptr, const HttpRequestOptions& options = HttpRequestOptions())
{
    const Parsed p = parse(url);
    // Replaces the caller's previous request, and leaves the new one with the caller so that its
    // status and headers can be read after connect returns.
    request.reset(new CWin32HttpRequest(p.host.c_str(), p.port, p.path.c_str(), nullptr, nullptr, true, false));
    request->setScheme(p.scheme);
    request->setOptions(options);
    return request->connect(rangeStart, L"Mozilla/5.0 (compatible;)", L"GET", extra);
}

// Gives each test its own server and directory. Members are destroyed in reverse order, so the
// request goes before the server it talks to, and the server before the directory whose path it
// was given.
class HttpRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0)
            KIV_SKIP_OR_FAIL("python3 is not installed");
        server = std::make_unique<StandInServer>(root.path());
        ASSERT_TRUE(server->ok());
    }
    TempRoot root;
    std::unique_ptr<StandInServer> server;
    std::unique_ptr<CWin32HttpRequest> request;
};

} // namespace

TEST(HttpRequestUrl, SchemeHostPortAndPath)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
        uint32_t port;
        const wchar_t* path;
        const wchar_t* scheme;
    };
    // The path loses its leading slash. A port of 0, one without digits and one too large fall
    // back to the scheme's default, 443 for https and 80 otherwise, while " 81x" is read as 81. An
    // ftp address parses as well; it is connect that refuses the scheme.
    const Case cases[] = {
        {L"https://example.org/a", L"example.org", 443, L"a", L"https"},
        {L"https://data.example/dataservice.asmx/RegisterUser?UUID=a&ZipCode=1", L"data.example", 443,
         L"dataservice.asmx/RegisterUser?UUID=a&ZipCode=1", L"https"},
        {L"HTTPS://h:0/x", L"h", 443, L"x", L"https"},
        {L"HTTPS://example.org/a", L"example.org", 443, L"a", L"https"},
        {L"http://host:8080/a/b", L"host", 8080, L"a/b", L"http"},
        {L"example.org/x?y=1", L"example.org", 80, L"x?y=1", L"http"},
        {L"http://host", L"host", 80, L"", L"http"},
        {L"http://host: 81x/p", L"host", 81, L"p", L"http"},
        {L"http://host:abc/p", L"host", 80, L"p", L"http"},
        {L"https://host:99999999999/p", L"host", 443, L"p", L"https"},
        {L"ftp://host/p", L"host", 80, L"p", L"ftp"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.url);
        EXPECT_EQ(p.host, c.host) << testing::PrintToString(std::wstring(c.url));
        EXPECT_EQ(p.port, c.port) << testing::PrintToString(std::wstring(c.url));
        EXPECT_EQ(p.path, c.path) << testing::PrintToString(std::wstring(c.url));
        EXPECT_EQ(p.scheme, c.scheme) << testing::PrintToString(std::wstring(c.url));
        std::wstring path, host;
        uint32_t port = 0;
        CWin32HttpRequest::parseUrl(c.url, path, host, port);
        EXPECT_EQ(port, c.port);
    }
    // Before connect there is no response to report: the status is -1 and getContentInfo fails.
    CWin32HttpRequest fresh(L"127.0.0.1", 80, L"", nullptr, nullptr, false, false);
    EXPECT_EQ(fresh.getStatusCode(), -1);
    std::wstring type;
    uint64_t length = 0;
    EXPECT_NE(fresh.getContentInfo(type, length), 0);
}

TEST(HttpRequestCoding, GzipWrapperFaultsFail)
{
    std::string deflated;
    {
        // "hello" as a raw deflate stream (stored block).
        deflated = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
        std::string out;
        ASSERT_TRUE(CWin32HttpRequest::inflateRaw(deflated, out));
        EXPECT_EQ(out, "hello");
    }
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Eight zero bytes take the place of gzip's checksum and length. The cases marked ok pass with
    // them, so a gunzip that compared these values would need the real ones here.
    const std::string trailer(8, '\0');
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
    // The cut stream keeps two of the five letters, followed by the trailer. If the trailer were
    // not split off before inflating, its zeros would fill the three missing places and the case
    // would succeed. Header plus trailer is 18 bytes long but leaves nothing to inflate, so a
    // check of the total length alone would not catch it.
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(CWin32HttpRequest::gunzip(c.body, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, "hello") << c.what;
        }
    }
}

TEST_F(HttpRequest, SendsAgentCacheRangeAndExtraHeadersWithA64BitRange)
{
    const std::wstring url = server->wurl("/data?ranges=1&size=6000000000");
    // 5000000000 does not fit in 32 bits; cut to that width it would become 705032704. The extra
    // headers travel as one string, each line ended by \r\n.
    ASSERT_EQ(probe(url, request, 5000000000ULL, L"X-Extra: one\r\nX-Second: two\r\n"), 0);
    EXPECT_EQ(request->getStatusCode(), 206);
    EXPECT_EQ(request->getRangeStart(), 5000000000ULL);
    std::wstring type;
    uint64_t length = 0;
    EXPECT_EQ(request->getContentInfo(type, length), 0);
    EXPECT_EQ(type, L"video/x-flv");
    EXPECT_EQ(length, 1000000000ULL) << "a length beyond 32 bits";
    request.reset();
    const std::vector<RecordedRequest> seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("User-Agent"), "Mozilla/5.0 (compatible;)");
    EXPECT_EQ(seen[0].header("Pragma"), "no-cache");
    EXPECT_EQ(seen[0].header("Range"), "bytes=5000000000-");
    EXPECT_EQ(seen[0].header("X-Extra"), "one");
    EXPECT_EQ(seen[0].header("X-Second"), "two");
    EXPECT_FALSE(seen[0].has("Proxy-Connection"));

    // Without a user agent the default one; without a range no Range line.
    const Parsed p = parse(server->wurl("/data?size=10"));
    CWin32HttpRequest plain(p.host.c_str(), p.port, p.path.c_str(), nullptr, nullptr, false, false);
    ASSERT_EQ(plain.connect(0, nullptr, L"GET", nullptr), 0);
    const std::vector<RecordedRequest> again = server->requests();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].header("User-Agent"), "Mozilla/4.0");
    EXPECT_FALSE(again[1].has("Range"));
}

TEST_F(HttpRequest, StatusTypeAndLengthAgreeWithCurl)
{
    if (std::system("command -v curl >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("curl is not installed");
    for (const char* path : {"/data?size=1234", "/status/404", "/data?nolength=1&size=10", "/redirect/2?size=77"}) {
        const std::string url = server->url(path);
        // curl -I asks with HEAD and the probe with GET, so the comparison needs a server that
        // gives both the same status and headers.
        const std::string theirs = shellOutput("curl -sIL -o /dev/null -w '%{http_code} %{content_type}' '" + url + "'");
        // With -L, curl prints the headers of each hop, so the last Content-Length is the one of
        // the final response. The line break from cut stays in the output, which is why one is
        // added to our number below.
        const std::string headers = shellOutput("curl -sIL '" + url + "' | tr -d '\\r' | grep -i '^content-length:' | tail -1 | cut -d' ' -f2");
        // A 404 is still a completed exchange: connect returns 0 and the status carries the error.
        ASSERT_EQ(probe(server->wurl(path), request), 0) << path;
        std::wstring type;
        uint64_t length = 0;
        const int info = request->getContentInfo(type, length);
        const std::string ours = std::to_string(request->getStatusCode()) + " " + std::string(type.begin(), type.end());
        EXPECT_EQ(ours, theirs) << path;
        if (headers.empty()) {
            EXPECT_EQ(info, CWin32HttpRequest::kHeaderNotFound) << path << ": no length";
        } else {
            EXPECT_EQ(std::to_string(length) + "\n", headers) << path;
        }
    }
}

TEST_F(HttpRequest, RefusesBadInputOtherSchemesAndRedirectLoopsWithoutHanging)
{
    struct Case {
        std::wstring host, path;
        const wchar_t* scheme;
    };
    const std::wstring host = L"127.0.0.1";
    // A line break in the host or path would end the line it is written into and let the rest pass
    // as a header of its own; blanks, a user part, an empty host and schemes other than http and
    // https are refused as well.
    const Case cases[] = {
        {L"127.0.0.1\r\nX: y", L"data", L"http"}, {L"127.0.0.1 ", L"data", L"http"},
        {L"evil@127.0.0.1", L"data", L"http"},    {L"127.0.0.1", L"da ta", L"http"},
        {L"127.0.0.1", L"data\r\nX-Injected: 1", L"http"}, {L"127.0.0.1", L"data\nX: 1", L"http"},
        {L"", L"data", L"http"},                  {L"127.0.0.1", L"data", L"ftp"},
        {L"127.0.0.1", L"data", L"file"},
    };
    for (const Case& c : cases) {
        CWin32HttpRequest r(c.host.c_str(), static_cast<uint32_t>(server->port()), c.path.c_str(), nullptr, nullptr,
                            false, false);
        r.setScheme(c.scheme);
        EXPECT_NE(r.connect(0, nullptr, L"GET", nullptr), 0) << testing::PrintToString(c.host) << " "
                                                                << testing::PrintToString(c.path);
    }
    CWin32HttpRequest badVerb(L"127.0.0.1", static_cast<uint32_t>(server->port()), L"data", nullptr, nullptr, false, false);
    EXPECT_NE(badVerb.connect(0, nullptr, L"GET /x HTTP/1.0\r\n", nullptr), 0);
    // Has to stand before the probes below, which do reach the server and would fill its list.
    EXPECT_TRUE(server->requests().empty()) << "nothing reached the server";

    // The result numbers are libcurl's: 47 for too many redirects, 7 for a failed connection, 28
    // for a timeout and 60 for a certificate that cannot be verified.
    EXPECT_EQ(probe(server->wurl("/loop"), request), 47) << "too many redirects";
    EXPECT_EQ(probe(server->wurl("/redirect/5?size=3"), request), 0) << "five hops are followed";
    EXPECT_EQ(request->getStatusCode(), 200);
    EXPECT_EQ(probe(server->wurl("/redirect/6?size=3"), request), 47) << "a sixth is not";
    const int port = freePort();
    EXPECT_EQ(probe(L"http://127.0.0.1:" + std::to_wstring(port) + L"/x", request), 7) << "nothing listens";
    EXPECT_EQ(request->getStatusCode(), -1);
}

TEST_F(HttpRequest, SilentServerIsAbandonedAfterItsStallTime)
{
    // The product gives up after 30 s of nothing; the path is the same after one.
    EXPECT_EQ(HttpRequestOptions().stallSeconds, 30);
    HttpRequestOptions options;
    options.stallSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(server->wurl("/silent"), request, 0, nullptr, options), 28) << "operation timed out";
    const auto waited = std::chrono::steady_clock::now() - start;
    // Too early an end would mean the request failed for another reason than the stall; 100 ms are
    // allowed for timer differences.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // Slack for a busy machine, far short of the product's own wait.
    EXPECT_LT(waited, std::chrono::seconds(6));
}

namespace {

class HttpsRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v python3 >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
            KIV_SKIP_OR_FAIL("python3 or openssl is not installed");
        cert = root.path() + "/cert.pem";
        key = root.path() + "/key.pem";
        // -nodes leaves the key without a passphrase, so the server can load it unattended, and
        // the subjectAltName entry ties the certificate to the IP address.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        secure = std::make_unique<StandInServer>(root.path() + "/", cert, key);
        ASSERT_TRUE(secure->ok());
    }
    // The trusted file is set through a static method and so outlasts the request. TearDown also
    // runs after a failed assertion, which keeps this test's certificate from being trusted in
    // later ones.
    void TearDown() override { CWin32HttpRequest::setTrustedCaFile(""); }

    TempRoot root;
    std::string cert, key;
    std::unique_ptr<StandInServer> secure;
    std::unique_ptr<CWin32HttpRequest> request;
};

} // namespace

TEST_F(HttpsRequest, HttpsIsVerifiedTlsOnAnyPort)
{
    const std::wstring url = secure->wurl("/data?size=321"); // "https://127.0.0.1:<port>/..."
    ASSERT_EQ(url.substr(0, 8), L"https://");
    // Has to come before setTrustedCaFile: the same address is refused first and accepted after,
    // so only the trust setting makes the difference.
    EXPECT_EQ(probe(url, request), 60) << "an unknown authority is refused";
    CWin32HttpRequest::setTrustedCaFile(cert);
    ASSERT_EQ(probe(url, request), 0);
    EXPECT_EQ(request->getStatusCode(), 200);
    std::wstring type;
    uint64_t length = 0;
    EXPECT_EQ(request->getContentInfo(type, length), 0);
    EXPECT_EQ(length, 321u);

    // The certificate names 127.0.0.1 only.
    const std::wstring other = L"https://localhost:" + std::to_wstring(secure->port()) + L"/data";
    // The authority is trusted by now, so what is wrong here is the name.
    EXPECT_NE(probe(other, request), 0) << "a certificate for another name";

    // Plain http never switches to https on a redirect.
    TempRoot plainRoot;
    StandInServer plain(plainRoot.path());
    ASSERT_TRUE(plain.ok());
    const std::string target = secure->url("/data?size=5");
    // The redirect target's certificate is already trusted, so the refusal has to come from the
    // change of scheme. A status of 200 would mean the target had been fetched.
    EXPECT_NE(probe(plain.wurl("/to?url=" + target), request), 0);
    EXPECT_NE(request->getStatusCode(), 200);
}
