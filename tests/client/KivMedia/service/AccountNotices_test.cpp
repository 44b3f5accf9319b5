// The account notices on a real bus: the project's directory in this
// process on 127.0.0.1 of a private network namespace, the library with its
// satellite, a stand-in of the service link ("myKIVClient") that records what
// it is told, and a watcher of the bus-wide notices. The library's log file
// and its databases are searched for the password afterwards.

#include "SatelliteTestSupport.h"

#include "InProcessDirectory.h"

#include "kiv/foundation/CFileTools.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Records the texts of every request of its services, by service.
class Recorder : public VekSatellite {
public:
    // The pointers are stored as they come and the texts are not copied, so they must outlive the
    // recorder; the fixture passes string literals, which do.
    explicit Recorder(std::vector<const wchar_t*> services) : m_services(std::move(services)) {}
    // Gives a copy of the texts of the latest request for the service, taken under the lock, or an
    // empty list if none has come yet.
    std::vector<std::wstring> got(const std::wstring& service)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_got.find(service);
        return it == m_got.end() ? std::vector<std::wstring>() : it->second;
    }
    // The look-up by index inserts a 0 for a service not yet requested. It therefore changes the
    // map, and needs the lock even though it looks like a plain read.
    int count(const std::wstring& service)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts[service];
    }
    /// Waits (at most 10 s) until service has been requested n times.
    bool waitFor(const std::wstring& service, int n)
    {
        // Notices arrive on another thread some time after the request that caused them was
        // answered, so the tests poll here before they read got() or count().
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (count(service) < n && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The count is read once more, so a request that came in during the last sleep still
        // counts.
        return count(service) >= n;
    }

protected:
    void DeclareServices() override
    {
        for (const wchar_t* service : m_services)
            AddService(service, L"records", new VekSatelliteDelegateMember<Recorder>(this, &Recorder::record));
    }

private:
    // Does nothing but answer 0: a delegate is not told which service was called, so the recording
    // happens in OnServiceRequested, which gets the name.
    int record(const wchar_t*, const VARIANT& parameters, VARIANT*) { return 0; }
    LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                            VARIANT* result, int* returnCode) override
    {
        // A single text becomes a list of one and an array gives one text per element. Parameters
        // of another type leave the list empty, but the request is still counted.
        std::vector<std::wstring> texts;
        if (parameters.vt == VT_BSTR) {
            texts.push_back(parameters.bstrVal ? parameters.bstrVal : L"");
        } else if (parameters.vt & VT_ARRAY) {
            const LONG n = VUtil::GetArrayLengthEmpty(parameters);
            for (LONG i = 0; i < n; ++i) texts.push_back(VUtil::GetElementWString(parameters, i));
        }
        {
            // Texts and count change under one lock, so once waitFor has seen the n-th request,
            // got() returns the texts of that request or of a later one. The block ends before the
            // base class is called, so the lock is not held while the delegate runs.
            std::lock_guard<std::mutex> lock(m_lock);
            m_got[service] = texts;
            ++m_counts[service];
        }
        return VekSatellite::OnServiceRequested(connection, source, service, parameters, result, returnCode);
    }

    std::vector<const wchar_t*> m_services;
    // Guards both maps, which the bus side writes while the test reads; m_services needs no lock
    // because it does not change after construction.
    std::mutex m_lock;
    std::map<std::wstring, std::vector<std::wstring>> m_got;
    std::map<std::wstring, int> m_counts;
};

// Computes the expected digest with the system's sha1sum, independently of the library under test.
// printf %s adds no line end, which would change the digest, and cut keeps the 40 hex digits. If
// the pipe cannot be opened the result is empty.
std::string sha1Of(const std::string& text)
{
    std::string out;
    if (FILE* pipe = popen(("printf %s '" + text + "' | sha1sum | cut -c1-40").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class AccountNoticesNetns : public MediumTest {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once, but googletest still runs TearDown, which is why
        // TearDown checks app and m_started.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        MediumTest::SetUp();
        // Gives back the connection held by the fixture: the test removes an account later, and
        // that waits for held connections.
        holder.reset();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set once the directory has really started, so that TearDown closes only what was opened.
        m_started = true;
        logger = std::make_shared<CBBLog>(L"KivMedia", false, 0);
        // At debug level the log holds the most detail, which gives the later search for the
        // password its value.
        logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(logger);
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
        ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
        app->setStarted(true);
        // The service link is left unconnected on purpose: the test first makes an account without
        // it.
        ASSERT_EQ(watcher.Connect(L"127.0.0.1", L"Watcher"), 0);
    }
    void TearDown() override
    {
        // Both recorders leave the bus and the application shuts down before the directory they
        // talk through is closed.
        serviceLink.Disconnect();
        watcher.Disconnect();
        if (app) app->shutdown();
        setModuleLogger(nullptr);
        logger.reset();
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        MediumTest::TearDown();
    }
    /// The return code of a request to the library.
    LONG ask(const wchar_t* service, std::initializer_list<Param> elements)
    {
        // The request travels over the bus from the watcher's connection. -12345 reports that the
        // request itself failed and is told apart from the service's own codes such as 0 or 403.
        HeldVariant in, out, codes;
        params(in.v, elements);
        if (watcher.Request(L"KivMediaV2", service, in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0) return -12345;
        return VUtil::GetSingleRetcode(codes.v);
    }

    Recorder serviceLink{{L"AddUserAccount", L"ChangePassword", L"RemoveUser"}};
    Recorder watcher{{L"AddVekUsers", L"RemoveVekUser"}};
    std::shared_ptr<CBBLog> logger;

private:
    bool m_started{false};
};

} // namespace

TEST_F(AccountNoticesNetns, TheServiceLinkAndTheBusHearOfEveryAccountChangeButNeverThePassword)
{
    // Without the service link the account is still made.
    EXPECT_EQ(ask(L"AddUserAccount", {L"carol", L"other"}), 0);
    // Connected only after carol was made, so the service link hears of bob alone while the
    // watcher hears of both accounts.
    ASSERT_EQ(serviceLink.Connect(L"127.0.0.1", L"myKIVClient"), 0);

    const std::string password = "P@ssw0rd!";
    const std::wstring digest = kiv::platform::utf8ToWide(sha1Of(password));
    EXPECT_EQ(ask(L"AddUserAccount", {L"bob", kiv::platform::utf8ToWide(password)}), 0);
    // With two elements no old password is given; the notice keeps its place with an empty text,
    // hence bob, "", digest below.
    EXPECT_EQ(ask(L"ChangePassword", {L"bob", kiv::platform::utf8ToWide(password)}), 0);
    ASSERT_TRUE(serviceLink.waitFor(L"AddUserAccount", 1));
    ASSERT_TRUE(serviceLink.waitFor(L"ChangePassword", 1));
    const std::vector<std::wstring> added = serviceLink.got(L"AddUserAccount");
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0], L"bob");
    EXPECT_EQ(added[1], digest);
    EXPECT_EQ(serviceLink.got(L"ChangePassword"), (std::vector<std::wstring>{L"bob", L"", digest}));
    // Two, because carol's notice came first; got() then shows the later one, bob's.
    ASSERT_TRUE(watcher.waitFor(L"AddVekUsers", 2));
    EXPECT_EQ(watcher.got(L"AddVekUsers"), std::vector<std::wstring>{L"bob"});

    // A wrong old password changes nothing and tells nobody.
    EXPECT_EQ(ask(L"ChangePassword", {L"bob", L"wrong", L"next"}), 403);

    // Flushed, the log file and the databases are searched.
    setModuleLogger(nullptr);
    logger.reset();
    // The script gets the library's folder, the log folder and the plain password, and must exit
    // with 0. It runs before bob is removed, while his database still exists.
    const std::string command = std::string("bash '") + KIV_PASSWORD_TRACES_SCRIPT + "' '" + folderBytes + "' '" +
                                kiv::platform::wideToFileName(CFileTools::getLogFolder()) + "' '" + password + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    EXPECT_EQ(ask(L"RemoveUserAccount", {L"bob"}), 0);
    ASSERT_TRUE(serviceLink.waitFor(L"RemoveUser", 1));
    EXPECT_EQ(serviceLink.got(L"RemoveUser"), std::vector<std::wstring>{L"bob"});
    ASSERT_TRUE(watcher.waitFor(L"RemoveVekUser", 1));
    EXPECT_EQ(watcher.got(L"RemoveVekUser"), std::vector<std::wstring>{L"bob"});
    // Still one each: neither carol's account nor the refused password change has reached the
    // service link by now.
    EXPECT_EQ(serviceLink.count(L"AddUserAccount"), 1);
    EXPECT_EQ(serviceLink.count(L"ChangePassword"), 1);
}
