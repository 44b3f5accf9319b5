// The web API client against the stand-in (HTTPS on 127.0.0.1 with a
// certificate made for the test and trusted by this process only).
#include "kiv/dms/RemoteApi.h"
#include "kiv/dms/SearchRemote.h"
#include "kiv/dms/UpnpBrowseExternalSources.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

const char* const kDigest = "5baa61e4c9b93f3f0682250b6cf8331b7ee68fd8";

// Counts overlapping matches too, since the search moves on by one character: "aa" is found twice
// in "aaa". An empty needle gives 0.
int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

// Each test starts its own server, points the client at it through the registry, and steers the
// answers by writing a mode file between calls. It then reads back the recorded requests and, last
// of all, the log.
class RemoteApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            // Qt refers to argc and argv for as long as the application lives, so they are static
            // like it.
            static int argc = 1;
            static char name[] = "kivdms_remote_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
        if (!QSslSocket::supportsSsl()) KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
        m_cert = m_root.path() + "/cert.pem";
        m_key = m_root.path() + "/key.pem";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                    m_key + "' -out '" + m_cert + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        m_folder = m_root.path() + "/web";
        std::system(("mkdir -p '" + m_folder + "'").c_str());
        std::ofstream(m_folder + "/digest") << kDigest << "\n";
        m_server = std::make_unique<StandInServer>(m_folder, m_cert, m_key);
        ASSERT_TRUE(m_server->ok());
        // The port is known only once the server runs. api was built before SetUp, so it has to
        // look the host up when it is called.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver",
                                            L"127.0.0.1:" + std::to_wstring(m_server->port()));
        m_saved = QSslConfiguration::defaultConfiguration();
        // The default configuration is process-wide: the old one is kept for TearDown and a copy
        // gets the extra authority, before the first request is made.
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(m_cert)));
        QSslConfiguration::setDefaultConfiguration(trusting);
        m_logger = std::make_shared<CBBLog>(L"KivDMS.log", false, 0x1000000);
        m_logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_logger);
        api.setCredentials(L"anna", std::wstring(kDigest, kDigest + 40));
    }
    void TearDown() override
    {
        setModuleLogger(nullptr);
        // An empty m_cert means SetUp stopped at the TLS check, before there was a configuration
        // to put back.
        if (!m_cert.empty()) QSslConfiguration::setDefaultConfiguration(m_saved);
    }

    // The temporary stream closes at the end of the statement, so the mode is on disk before the
    // next request. It holds until another call overwrites it.
    void mode(const std::string& m) { std::ofstream(m_folder + "/mode") << m << "\n"; }
    /// The module's log so far (the logger is flushed and closed).
    std::string log()
    {
        // Both holders let go before the file is read. Later messages are not recorded, so call
        // this after a test's last request.
        setModuleLogger(nullptr);
        m_logger.reset();
        return readFileBytes(kiv::platform::logFolder() + "/KivDMS.log");
    }
    std::vector<RecordedRequest> requests() { return m_server->requests(); }

    // Declared first and so destroyed last, after the server that was given a folder below it.
    TempRoot m_root;
    RemoteApi api;
    std::string m_folder;

private:
    std::string m_cert, m_key;
    std::unique_ptr<StandInServer> m_server;
    QSslConfiguration m_saved;
    std::shared_ptr<CBBLog> m_logger;
};

TEST_F(RemoteApiTest, SearchRenewsTheSessionOnceAndKeepsSecretsOutOfTheLog)
{
    SearchResult result;
    SearchQuery query(L"mediaType=web.video", L"title", true, L"album,artist");
    ASSERT_TRUE(api.search(query, result));
    EXPECT_EQ(2, result.groupCount);
    ASSERT_EQ(2u, result.groups.size());
    EXPECT_EQ(L"A \"1\"", result.groups[0].value);
    EXPECT_EQ(4, result.groups[0].itemCount);
    EXPECT_EQ(0, result.groups[1].itemCount);
    ASSERT_EQ(2u, result.items.size()); // the item without a stream URL is dropped
    EXPECT_EQ(L"Z1", result.items[0].properties[L"kivMediumId"]);
    EXPECT_EQ(L"Three", result.items[1].properties[L"title"]);

    // The session holds for the next call; the same login again keeps it.
    api.setCredentials(L"anna", std::wstring(kDigest, kDigest + 40));
    std::list<ExternalSource> sources;
    ASSERT_TRUE(api.getExternalSources(L"video", sources));

    // An expired session: one login, one repetition, then the call fails quietly.
    mode("expire");
    SearchResult untouched;
    EXPECT_FALSE(api.search(query, untouched));
    EXPECT_TRUE(untouched.items.empty());
    // A failed transfer is logged without the address's query.
    mode("notfound");
    EXPECT_FALSE(api.search(query, untouched));

    const std::vector<RecordedRequest> calls = requests();
    std::vector<std::string> paths;
    std::string sid;
    int withSid = 0;
    for (const RecordedRequest& r : calls) {
        paths.push_back(r.path.substr(0, r.path.find('?')));
        if (r.path.find("&sid=") != std::string::npos) ++withSid;
        // Keeps the longest session id seen; an empty one never replaces it.
        if (r.header("sid").size() > sid.size()) sid = r.header("sid");
    }
    // The first search has no session, so it is followed by a login and a repetition. The sources
    // call reuses that session. In "expire" mode the search, login and search run once more and
    // then stop. In "notfound" mode one search goes out and no login follows, because a failed
    // transfer is not an expired session.
    EXPECT_EQ((std::vector<std::string>{"/kiv/xml/media.search", "/kiv/xml/session.login", "/kiv/xml/media.search",
                                        "/kiv/xml/media.getExternalSources", "/kiv/xml/media.search",
                                        "/kiv/xml/session.login", "/kiv/xml/media.search", "/kiv/xml/media.search"}),
              paths);
    EXPECT_EQ(std::string::npos, calls[0].path.find("sid="));
    EXPECT_GE(withSid, 3);
    EXPECT_EQ("100", calls[0].header("count"));
    EXPECT_EQ("album,artist", calls[0].header("groupBy"));
    EXPECT_EQ(kDigest, calls[1].header("passwordSHA1"));

    const std::string text = log();
    // countOf gives 0 for an empty needle, so without this the check for the session id would pass
    // having looked for nothing.
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(0, countOf(text, "4qz7wk2pmrtvx"));
    EXPECT_EQ(0, countOf(text, kDigest));
    EXPECT_EQ(0, countOf(text, sid));
    EXPECT_EQ(1, countOf(text, "has invalid items"));
    EXPECT_EQ(0, countOf(text, "Session expired"));       // codes 2/7 are not warnings
    EXPECT_EQ(1, countOf(text, "Request failed: "));      // only the failed transfer
    EXPECT_EQ(0, countOf(text, "Failed to login"));
}

TEST_F(RemoteApiTest, ExternalSourcesBecomeContainersPerRequestType)
{
    std::list<ExternalSource> sources;
    ASSERT_TRUE(api.getExternalSources(L"video", sources));
    ASSERT_EQ(2u, sources.size()); // the source that requires a login is left out
    const ExternalSource& s1 = sources.front();
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"a", L"a"}, {L"b", L"Bee 2"}}), s1.requestTypes);
    EXPECT_EQ(L"s3", sources.back().value);

    auto remote = SearchRemote::getInstance(&api);
    auto folder = boost::shared_ptr<UpnpBrowseExternalSources>(new UpnpBrowseExternalSources("0/video/ext", "Web", 0));
    folder->setRemoteApi(&api);
    folder->setMediaType(L"video");
    folder->setChildClass(7);
    BrowseResult listed = folder->getChildren();
    ASSERT_EQ(2u, listed.children.size());
    auto source = boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(listed.children[0]);
    ASSERT_TRUE(source);
    // Ids grow by one segment per level: the folder's id, then the source's value, then the key of
    // the request type, as in 0/video/ext/s1/a.
    EXPECT_EQ("0/video/ext/s1", source->getId());
    EXPECT_EQ("Source 1", source->getTitle());
    BrowseResult kinds = source->getChildren();
    ASSERT_EQ(2u, kinds.children.size());
    auto a = boost::dynamic_pointer_cast<UpnpBrowseRemoteSearch>(kinds.children[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ("0/video/ext/s1/a", a->getId());
    EXPECT_EQ("0/video/ext/s1/b", kinds.children[1]->getId());
    EXPECT_EQ(L"mediaType=video source=s1 requestType=a", a->getQuery().q);
    // The class set on the top folder reaches the request types two levels down.
    EXPECT_EQ(7, a->getClassCode());

    // Listing the request type runs the web search through the back-end.
    BrowseResult found = a->getChildren();
    EXPECT_EQ(4u, found.children.size()); // two groups, two items
    EXPECT_EQ(4, a->getChildCount());
}

TEST_F(RemoteApiTest, FailuresAnswerFalseAndLeaveTheOutputs)
{
    const struct {
        const char* mode;
        const char* logged;
    } cases[] = {{"badlogin", "Request failed: 5 - Invalid login"}, {"notxml", "Failed to parse response:"}};
    for (const auto& c : cases) {
        mode(c.mode);
        SearchResult result;
        // A marker that a failed call must leave alone; the one-element list below serves the same
        // purpose.
        result.itemCount = 42;
        EXPECT_FALSE(api.search(SearchQuery(L"q=1"), result)) << c.mode;
        EXPECT_EQ(42, result.itemCount);
        std::list<ExternalSource> sources(1);
        if (std::string(c.mode) == "badlogin") {
            EXPECT_FALSE(api.getExternalSources(L"audio", sources));
            EXPECT_EQ(1u, sources.size());
        }
    }
    // Without a host nothing is sent.
    const std::size_t sent = requests().size();
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver", L"");
    SearchResult result;
    EXPECT_FALSE(api.search(SearchQuery(), result));
    EXPECT_EQ(sent, requests().size());
    // log() closes the logger, so the messages of both modes are looked for together at the end.
    const std::string text = log();
    for (const auto& c : cases) EXPECT_NE(std::string::npos, text.find(c.logged)) << c.logged;
}

TEST(RemoteApiText, QueriesAreCutFromErrorTexts)
{
    // The cut runs from the question mark to the next space, so the address before it and the
    // server's reply after it both survive.
    EXPECT_EQ(L"Error transferring https://h/kiv/xml/session.login - server replied: Not Found",
              RemoteApi::withoutQueries(
                  L"Error transferring https://h/kiv/xml/session.login?apiKey=k&l=a&passwordSHA1=d&sid=s - server "
                  L"replied: Not Found"));
}
