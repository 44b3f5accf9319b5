// The update manager against an HTTPS stand-in of the download server on
// 127.0.0.1 (update_standin.py, certificate made by openssl and trusted by
// this process only): redirects on the server's host, the installer checked
// against its digest and started with "/s", and every way a download is
// refused, after which nothing runs and the update folder is empty.

#include "kiv/launcher/app/AutomaticUpdateManager.h"
#include "kiv/launcher/app/DownloadRequestThread.h"
#include "kiv/launcher/app/IUpdateNotifier.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "GuiTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kTrayIconKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";

// Keeps the notices and icon changes in one list, so that a test can compare their order as well
// as their content. The lock is needed because the manager's worker adds events while the test
// polls them.
class RecordingNotifier : public IUpdateNotifier {
public:
    void showBalloon(const std::wstring& title, const std::wstring& message) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(title + L": " + message);
    }
    void setUpdateIcon(bool available) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(available ? L"icon on" : L"icon off");
    }
    std::vector<std::wstring> events()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Returns a copy made under the lock, so the caller compares a snapshot that the worker
        // cannot change.
        return m_events;
    }

private:
    std::mutex m_lock;
    std::vector<std::wstring> m_events;
};

// Polls every 20 ms. The condition is tested before the deadline, so one that already holds
// succeeds whatever the timeout, and a false result follows a test that failed.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gives each test its own temporary folder, certificate, HTTPS server and a working setup.sh. The
// default TLS configuration and TMPDIR belong to the whole process, so SetUp saves them and
// TearDown puts them back.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
        const char* tmp = std::getenv("TMPDIR");
        // Kept apart from the value, because a TMPDIR that was unset has to be unset again, not
        // set to an empty string.
        m_hadTmp = tmp != nullptr;
        if (tmp)
            m_oldTmp = tmp;
        m_tmp = m_root.path() + "/tmp";
        std::filesystem::create_directories(m_tmp);
        std::filesystem::permissions(m_tmp, std::filesystem::perms(0700));
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        // Wherever this user's private temporary folders lie on this machine.
        m_updates = kiv::platform::wideToFileName(CFileTools::getTempSubFolder(L"update"));
        ASSERT_FALSE(m_updates.empty());

        m_cert = m_root.path() + "/cert.pem";
        m_key = m_root.path() + "/key.pem";
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + m_key + "' -out '" + m_cert +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        m_saved = QSslConfiguration::defaultConfiguration();
        // Adds the certificate to a copy of the default configuration. Made the default again, it
        // applies to connections opened later, the manager's included, while m_saved stays as it
        // was.
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(m_cert)));
        QSslConfiguration::setDefaultConfiguration(trusting);

        m_files = m_root.path() + "/server/files";
        std::filesystem::create_directories(m_files);
        m_server = std::make_unique<StandInServer>(m_root.path() + "/server", m_cert, m_key);
        ASSERT_TRUE(m_server->ok());
        m_marker = m_root.path() + "/installed";
        // The script appends its arguments to the marker. The marker's existence shows that it
        // ran, its content with which arguments, and its number of lines how often.
        addInstaller("setup.sh", "printf '%s\\n' \"$*\" >> '" + m_marker + "'", true);
        // The port is known only once the server has started, so this cannot move up.
        setServer("127.0.0.1:" + std::to_string(m_server->port()));
        // 0 means no wait before a scheduled update; without it a test could hang on a random
        // delay of hours.
        CRegistry::getInstance()->setDWORD(kTrayIconKey, L"automaticUpdateWait", 0);
    }

    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(m_saved);
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    /// A shell-script installer on the server; with digest its sha256sum beside it.
    void addInstaller(const std::string& name, const std::string& body, bool digest)
    {
        // The temporary stream is closed at the end of the statement, so sha256sum below reads the
        // complete file.
        std::ofstream(m_files + "/" + name) << "#!/bin/sh\n" << body << "\n";
        if (digest) {
            // Changing into the folder first keeps the path out of the digest line, which then
            // names the bare file.
            const std::string command = "cd '" + m_files + "' && sha256sum '" + name + "' > '" + name + ".sha256'";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }

    // Widens byte by byte, which is right for the ASCII host names and ports used here.
    static void setServer(const std::string& server)
    {
        CRegistry::getInstance()->setString(kProductKey, L"downloadserver", std::wstring(server.begin(), server.end()));
    }
    static void setPath(const std::string& path)
    {
        CRegistry::getInstance()->setString(kProductKey, L"urlsetup", std::wstring(path.begin(), path.end()));
    }

    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const RecordedRequest& r : m_server->requests())
            lines.push_back(r.method + " " + r.path);
        return lines;
    }

    /// The files left in the update folder.
    std::vector<std::string> leftInFolder() const
    {
        std::vector<std::string> names;
        // An update folder that was not created counts as empty, so attempts refused early pass
        // the same check as those that clean up.
        if (std::filesystem::is_directory(m_updates))
            for (const auto& entry : std::filesystem::directory_iterator(m_updates))
                names.push_back(entry.path().filename().string());
        return names;
    }

    TempRoot m_root;
    LogCapture m_log;
    std::string m_tmp, m_oldTmp, m_updates, m_cert, m_key, m_files, m_marker;
    bool m_hadTmp{false};
    QSslConfiguration m_saved;
    // Declared last and so destroyed first: the server goes before the temporary folder it serves
    // from.
    std::unique_ptr<StandInServer> m_server;
};

TEST_F(UpdateTest, RedirectedInstallerWithItsDigestRunsOnceSilently)
{
    setPath("/redirect/setup.sh?build=7");
    RecordingNotifier notifier;
    AutomaticUpdateManager manager;
    manager.startRemoteUpdate(&notifier);
    // The installer creates the marker before it writes its line.
    ASSERT_TRUE(waitFor([&] { return !readFileBytes(m_marker).empty(); }, 20000));
    manager.shutdown();
    // Exactly one line holding "/s": the installer ran once, with that single argument.
    EXPECT_EQ(readFileBytes(m_marker), "/s\n");
    // Success frees the manager, whereas a failed attempt leaves it busy.
    EXPECT_FALSE(manager.isUpdateInProgress());

    // The query goes out; the redirect is followed on the same host.
    const std::vector<std::string> expected{"HEAD /redirect/setup.sh?build=7", "HEAD /files/setup.sh",
                                            "GET /files/setup.sh", "HEAD /files/setup.sh.sha256",
                                            "GET /files/setup.sh.sha256"};
    // HEAD requests follow the redirect to the final address, and the GET goes there directly. The
    // digest is then fetched in the same way from that final address with ".sha256" added, not
    // from the first URL.
    EXPECT_EQ(requestLines(), expected);
    // The file keeps the first URL's name and is the owner's alone.
    struct stat info {};
    ASSERT_EQ(::stat((m_updates + "/setup.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::vector<std::wstring> events{L"Kiv: Downloading Kiv update", L"icon on", L"Kiv: Download Complete",
                                           L"icon off"};
    EXPECT_EQ(notifier.events(), events);
}

TEST_F(UpdateTest, RefusedDownloadsRunNothingAndLeaveNoFile)
{
    addInstaller("bad.sh", "touch '" + m_marker + "'", false);
    // 64 hexadecimal digits have the form of a SHA-256 digest but do not match the file, so this
    // tests the comparison. The text in baddigest.sh.sha256 tests the parsing instead.
    std::ofstream(m_files + "/bad.sh.sha256") << std::string(64, 'a') << "  bad.sh\n";
    addInstaller("nodigest.sh", "touch '" + m_marker + "'", false);
    addInstaller("baddigest.sh", "touch '" + m_marker + "'", false);
    std::ofstream(m_files + "/baddigest.sh.sha256") << "not-a-digest  baddigest.sh\n";
    const std::string port = std::to_string(m_server->port());
    // The rows with true fail during the download: an error status, a redirect to plain http or to
    // another host name, too many hops, a short body, a wrong, absent or malformed digest. Those
    // with false fail before it, for want of a server, a path or a usable file name.
    const struct {
        std::string server;
        std::string path;
        bool downloads; // reaches the download (its notices)
    } cases[] = {
        {"127.0.0.1:" + port, "/status/404/setup.sh", true},
        {"127.0.0.1:" + port, "/to/setup.sh?url=http://127.0.0.1:" + port + "/files/setup.sh", true},
        {"127.0.0.1:" + port, "/to/setup.sh?url=https://localhost:" + port + "/files/setup.sh", true},
        {"127.0.0.1:" + port, "/loop/setup.sh", true},
        {"127.0.0.1:" + port, "/chain/4/setup.sh", true}, // six hops
        {"127.0.0.1:" + port, "/short/setup.sh", true},
        {"127.0.0.1:" + port, "/files/bad.sh", true},
        {"127.0.0.1:" + port, "/files/nodigest.sh", true},
        {"127.0.0.1:" + port, "/files/baddigest.sh", true},
        {"http://127.0.0.1:" + port, "/files/setup.sh", true},
        {"127.0.0.1:" + port, "/files/", false},
        {"127.0.0.1:" + port, "/files/..", false},
        {"", "/files/setup.sh", false},
        {"127.0.0.1:" + port, "", false},
    };
    for (const auto& c : cases) {
        setServer(c.server);
        setPath(c.path);
        RecordingNotifier notifier;
        // A new manager for each case, since a failed one stays busy and would not try the next.
        AutomaticUpdateManager manager;
        if (c.downloads) {
            // Through the worker, which tells the notifier.
            manager.startRemoteUpdate(&notifier);
            // Four events are the complete sequence of a failed download, so the wait ends only
            // after the last notice, and the checks below do not meet a half-finished attempt.
            EXPECT_TRUE(waitFor([&] { return notifier.events().size() == 4; }, 20000)) << c.path;
            const std::vector<std::wstring> events{L"Kiv: Downloading Kiv update", L"icon on", L"Kiv: Download failed",
                                                   L"icon off"};
            EXPECT_EQ(notifier.events(), events) << c.path;
            manager.stopPreviousUpdate();
        } else {
            // Called directly, without the worker: the attempt ends at once with -1.
            EXPECT_EQ(manager.doAutomaticUpdate(), -1) << c.server << c.path;
        }
        EXPECT_FALSE(std::filesystem::exists(m_marker)) << c.path;
        EXPECT_TRUE(leftInFolder().empty()) << c.path;
        // A failed attempt keeps the manager busy: the next one does nothing.
        EXPECT_TRUE(manager.isUpdateInProgress());
        // 0 here means that nothing was done, not that an update succeeded; a new attempt with
        // these settings would have failed.
        EXPECT_EQ(manager.doAutomaticUpdate(), 0);
    }
}

TEST_F(UpdateTest, FiveHopsAreFollowed)
{
    // One hop fewer than the /chain/4 that is refused above, so the two tests together fix the
    // limit at five.
    setPath("/chain/3/setup.sh");
    AutomaticUpdateManager manager;
    EXPECT_EQ(manager.doAutomaticUpdate(), 0);
    // doAutomaticUpdate returns once the installer has been started. The script runs as a process
    // of its own, so its marker may appear later.
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(m_marker); }, 10000));
}

TEST_F(UpdateTest, AnUntrustedCertificateRunsNothing)
{
    // Takes the trust added by SetUp away again, before the manager opens a connection.
    QSslConfiguration::setDefaultConfiguration(m_saved);
    setPath("/files/setup.sh");
    AutomaticUpdateManager manager;
    EXPECT_EQ(manager.doAutomaticUpdate(), -1);
    EXPECT_TRUE(leftInFolder().empty());
    // The TLS handshake fails before an HTTP request is sent, so the server has nothing recorded.
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(UpdateTest, AnInstallerThatCannotStartIsReportedAndKeepsTheManagerBusy)
{
    addInstaller("broken.sh", "", true);
    // An interpreter that does not exist: the start itself fails.
    std::ofstream(m_files + "/broken.sh") << "#!/nonexistent/interpreter\n";
    // The file was rewritten after addInstaller had made its digest. Without a new one the
    // download would be refused for a wrong digest, and the start would not be reached.
    ASSERT_EQ(std::system(("cd '" + m_files + "' && sha256sum broken.sh > broken.sh.sha256").c_str()), 0);
    setPath("/files/broken.sh");
    AutomaticUpdateManager manager;
    EXPECT_EQ(manager.doAutomaticUpdate(), -1);
    // As with a failed download, the manager does not become free again.
    EXPECT_TRUE(manager.isUpdateInProgress());
    manager.shutdown();
    EXPECT_EQ(m_log.count("ERROR"), 1);
    EXPECT_EQ(m_log.count("the installer could not be started"), 1);
}

TEST_F(UpdateTest, AnnouncementsByVersion)
{
    setPath("/files/setup.sh");
    AutomaticUpdateManager manager;
    RecordingNotifier notifier;
    // Nothing newer than what is installed: nothing starts.
    EXPECT_FALSE(manager.onUpdateAvailable(&notifier, Version::parse(L"2.1.0"), Version::parse(L"1.0.0"),
                                           Version::parse(L"2.1.0")));
    // "automaticUpdateWait" 0: the scheduled update starts at once.
    EXPECT_TRUE(manager.onUpdateAvailable(&notifier, Version::parse(L"2.0.0"), Version::parse(L"1.0.0"),
                                          Version::parse(L"2.1.0")));
    // The installer creates the marker before it writes its line.
    ASSERT_TRUE(waitFor([&] { return !readFileBytes(m_marker).empty(); }, 20000));
    // The notifier is declared after the manager and is destroyed before it, so the work that uses
    // it is ended here.
    manager.shutdown();
    EXPECT_EQ(readFileBytes(m_marker), "/s\n");
    // One line for two announcements: the one with nothing newer did not reach the wait.
    EXPECT_EQ(m_log.count("Waiting 0 minutes before downloading the update"), 1);
}

TEST_F(UpdateTest, WaitsAreTheSettingOrRandomWithinTwelveHours)
{
    AutomaticUpdateManager manager;
    EXPECT_EQ(manager.waitMinutes(), 0);
    CRegistry::getInstance()->setDWORD(kTrayIconKey, L"automaticUpdateWait", 37);
    EXPECT_EQ(manager.waitMinutes(), 37);
    // A negative setting and an absent one both mean a random wait, so both go through the same
    // sampling.
    for (const bool negative : {true, false}) {
        if (negative)
            CRegistry::getInstance()->setDWORD(kTrayIconKey, L"automaticUpdateWait", static_cast<DWORD>(-5));
        else
            kiv::platform::Registry().deleteValue("Software\\Dorvane\\Kiv\\KivTrayIcon", "automaticUpdateWait");
        // Started at the opposite ends of the range, so that the first sample sets both.
        int low = 720, high = 0;
        for (int i = 0; i < 200; ++i) {
            const int minutes = manager.waitMinutes();
            ASSERT_GE(minutes, 0);
            ASSERT_LE(minutes, 720);
            low = std::min(low, minutes);
            high = std::max(high, minutes);
        }
        // Shows that the waits really spread over the range. With an even spread over 0 to 720,
        // about 28% of the values lie below 200, so 200 samples missing them all is practically
        // impossible; the same holds above 520.
        EXPECT_LT(low, 200);
        EXPECT_GT(high, 520);
    }
}

TEST_F(UpdateTest, ShutdownEndsTheWaitAndTheDownload)
{
    setPath("/files/setup.sh");
    CRegistry::getInstance()->setDWORD(kTrayIconKey, L"automaticUpdateWait", 60);
    {
        AutomaticUpdateManager manager;
        ASSERT_TRUE(manager.onUpdateAvailable(nullptr, Version::parse(L"1.0.0"), Version::parse(L"1.0.0"),
                                              Version::parse(L"1.1.0")));
        // Gives the scheduled update time to enter its 60-minute wait, so that shutdown has to
        // interrupt it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        manager.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // The wait comes before the first request, so an update stopped while waiting has not
    // contacted the server.
    EXPECT_TRUE(m_server->requests().empty());

    // The download: one byte a second, ended by shutdown.
    setPath("/slow/setup.sh");
    AutomaticUpdateManager manager;
    // The setting is still 60 minutes, yet the GET is expected within 10 seconds: a remote update
    // starts without that wait.
    manager.startRemoteUpdate(nullptr);
    // Waits for the GET and not for the HEAD before it, so that shutdown comes while the body is
    // being received.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string& line : requestLines())
                if (line == "GET /slow/setup.sh")
                    return true;
            return false;
        },
        10000));
    const auto start = std::chrono::steady_clock::now();
    manager.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(m_marker));
    EXPECT_TRUE(leftInFolder().empty());
    // Adds up both wordings, so two lines of one kind or one of each will do.
    EXPECT_EQ(m_log.count("aborted") + m_log.count("Download incomplete"), 2);
}

} // namespace
