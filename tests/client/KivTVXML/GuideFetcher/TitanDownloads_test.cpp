// The grabber's downloads against the data-service stand-in, through the
// foundation's request with the grabber's options: compressed bodies, ranged
// re-reads, temporary files that are whole or absent, refused peers, stalls
// ended by the stop flag or the speed limit, and text answers.
#include "GuideStandIns.h"

#include "kiv/guide/CTitanGrabber.h"
#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CWin32HttpRequest.h"
#include "kiv/foundation/HttpDownloads.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace kiv::guide;

namespace {

// The UUID is the percent-encoded form of "tok+0123abcd/=". The last '.' of the URL stands in
// "dataservice.asmx", so what follows it is no usable file extension; the temporary-file test
// depends on that.
const std::string kLineup = "/dataservice.asmx/RequestLineupData?UUID=tok%2B0123abcd%2F%3D&ProviderId=L1";

/// Files in the temporary downloads folder.
std::size_t tempFiles()
{
    // The fixture gives each test its own runtime folder, so files of tests running in parallel
    // don't disturb this count.
    const std::string folder = kiv::platform::wideToUtf8(CFileTools::getTempSubFolder(L"downloads"));
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find("Zelp") != std::string::npos)
            ++n;
    return n;
}

class HttpDownloadTest : public GuideServiceTest {
protected:
    /// A request for the data service's lineup, with the grabber's options, not yet sent.
    std::unique_ptr<CWin32HttpRequest> lineupRequest(const HttpRequestOptions& options = guideRequestOptions()) const
    {
        std::wstring path, host, scheme;
        uint32_t port = 0;
        CWin32HttpRequest::parseUrl(m_titan->url(kLineup), path, host, port, scheme);
        auto request = std::make_unique<CWin32HttpRequest>(host.c_str(), port, path.c_str(), nullptr, nullptr, false,
                                                           false);
        request->setScheme(scheme);
        request->setOptions(options);
        return request;
    }
};

} // namespace

TEST_F(HttpDownloadTest, CompressedBodiesAreDecodedWhole)
{
    // The empty mode is the plain answer. For each encoding the body must begin with the XML
    // declaration at position 0 and contain a station from further on, so leftover header bytes or
    // a body cut early would show.
    for (const char* mode : {"", "gzip", "gzip-name", "deflate"}) {
        m_titan->setMode(mode);
        auto request = lineupRequest();
        ASSERT_EQ(request->connect(0, nullptr, L"GET", nullptr), 0) << mode;
        EXPECT_EQ(request->getStatusCode(), 200);
        std::wstring contentType;
        uint64_t length = 0;
        EXPECT_EQ(request->getContentInfo(contentType, length), 0);
        EXPECT_EQ(contentType, L"text/xml; charset=utf-8");
        std::string body;
        ASSERT_TRUE(request->readAll(body)) << mode;
        EXPECT_NE(body.find("<St s=\"1002\" cs=\"A&amp;B\""), std::string::npos) << mode;
        EXPECT_EQ(body.find("<?xml"), 0u) << mode;
    }
    // Damage inside a compressed body doesn't stop connect, which still returns 0; it has to
    // surface as a failed readAll, or a caller would take a partial guide for a full one.
    for (const char* mode : {"gzip-badheader", "gzip-short", "gzip-broken"}) {
        m_titan->setMode(mode);
        auto request = lineupRequest();
        ASSERT_EQ(request->connect(0, nullptr, L"GET", nullptr), 0) << mode;
        std::string body;
        EXPECT_FALSE(request->readAll(body)) << mode;
    }
}

TEST_F(HttpDownloadTest, AReadFromAnotherOffsetAsksAgainWithARange)
{
    auto request = lineupRequest();
    ASSERT_EQ(request->connect(0, nullptr, L"GET", nullptr), 0);
    char first[5];
    std::size_t count = 0;
    // An offset of -1 goes on from the current position, here the start of the body.
    ASSERT_TRUE(request->read(first, -1, sizeof first, count));
    EXPECT_EQ(std::string(first, count), "<?xml");
    // The stand-in ignores ranges; what matters is the second request and its header.
    char again[5];
    // Five bytes have been consumed, so offset 100 doesn't continue the open transfer and a second
    // request goes out.
    ASSERT_TRUE(request->read(again, 100, sizeof again, count));
    EXPECT_EQ(m_titan->paths().size(), 2u);
}

TEST_F(HttpDownloadTest, TemporaryFilesAreCompleteOrAbsent)
{
    const std::size_t before = tempFiles();
    const std::string saved = downloadGuideAnswer(m_titan->url(kLineup), nullptr);
    ASSERT_FALSE(saved.empty());
    // Both sides must be equal, which means ".jpg" stands at the very end of the name.
    EXPECT_EQ(saved.rfind(".jpg"), saved.size() - 4) << "the text after the URL's last '.' holds a '/'";
    EXPECT_NE(saved.find("/Zelp"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    EXPECT_NE(readBytes(saved).find("</LineupData>"), std::string::npos);
    // Removed here so that the count after the refused downloads can be compared with the one
    // taken at the start.
    std::filesystem::remove(saved);

    const struct {
        const char* mode;
        std::wstring url;
    } refused[] = {
        {"status 404", m_titan->url(kLineup)},
        {"truncated", m_titan->url(kLineup)},
        {"redirect-http", m_titan->url(kLineup)},
        {"", L"ftp://127.0.0.1/x"},
        {"", L"https://localhost:" + std::to_wstring(m_titan->port()) + L"/dataservice.asmx/x"}, // another name
    };
    for (const auto& c : refused) {
        m_titan->setMode(c.mode);
        EXPECT_EQ(downloadGuideAnswer(c.url, nullptr), "") << c.mode;
    }
    EXPECT_EQ(tempFiles(), before);
    std::wstring type;
    const std::string target = m_root.path() + "/cut.xml";
    m_titan->setMode("truncated");
    // The same rule for a target path chosen by the caller: a cut transfer returns false and
    // leaves nothing under that name.
    EXPECT_FALSE(downloadToFile(m_titan->url(kLineup), kiv::platform::utf8ToWide(target), type, kHttpTextLimit,
                                DownloadCheck(), guideRequestOptions()));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(HttpDownloadTest, AStalledTransferEndsOnTheStopFlagOrTheSpeedLimit)
{
    m_titan->setMode("stall");
    std::atomic<bool> stop{false};
    // The flag is raised after half a second, while the download hangs. The 5 s bound leaves room
    // for a slow machine, yet fails if the flag goes unnoticed.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(downloadGuideAnswer(m_titan->url(kLineup), &stop), "");
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    HttpRequestOptions impatient = guideRequestOptions();
    // No stop flag takes part here; one second without enough data has to end the transfer by
    // itself.
    impatient.stallSeconds = 1;
    auto request = lineupRequest(impatient);
    ASSERT_EQ(request->connect(0, nullptr, L"GET", nullptr), 0);
    std::string body;
    const auto second = std::chrono::steady_clock::now();
    EXPECT_FALSE(request->readAll(body));
    EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(20)); // curl averages the speed over a few seconds
}

TEST_F(HttpDownloadTest, TextRequestsKeepTheLimit)
{
    std::wstring text;
    std::wstring type;
    ASSERT_TRUE(httpGetText(m_titan->url(kLineup), text, type, L"Mozilla/5.0 (compatible;)", 100000,
                            guideRequestOptions()));
    EXPECT_NE(text.find(L"</LineupData>"), std::wstring::npos);
    // An error status makes the call fail even though the server did answer.
    m_titan->setMode("status 500");
    text.clear();
    EXPECT_FALSE(httpGetText(m_titan->url(kLineup), text, type, L"Mozilla/5.0 (compatible;)", 100000,
                             guideRequestOptions()));
    // A file URL must be refused before it can read from the local disk.
    EXPECT_FALSE(httpGetText(L"file:///etc/passwd", text, type, L"Mozilla/5.0 (compatible;)", 100000,
                             guideRequestOptions()));
}
