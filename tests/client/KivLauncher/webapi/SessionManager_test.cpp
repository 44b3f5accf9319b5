// The remembered session against a stand-in "KivMediaV2" on a real bus (the
// project's directory in this process, in a private network namespace): the
// password digest compared with the library's accounts, the session values
// read back with kivreg, and a remembered user that is no longer valid.

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/SessionManager.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/VekSatellite.h"

#include "ClientBus.h"
#include "FileToolsTestSupport.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using filetools_test::commandOutput;

namespace {

// The same password twice: as UTF-8 bytes for the shell command and as wide text for the session.
// The digests can agree only if the session hashes the UTF-8 form, in which U+00F6 is the two
// bytes c3 b6.
const char* const kPassword = "Pa55 w\xc3\xb6rd+&";
const wchar_t* const kPasswordWide = L"Pa55 w\u00f6rd+&";

/// A session value as kivreg prints it ("<missing>" when kivreg exits 1).
std::string sessionValue(const char* name)
{
    // Any failure of kivreg is turned into text: exit 1 becomes "<missing>", another code stays as
    // "<exit N>" and fails the comparison. A value stored empty gives "", so it can be told from a
    // missing one.
    const std::string out = commandOutput(std::string(KIV_KIVREG) + " get 'Software\\Dorvane\\Kiv\\ControlPanel' " + name +
                                          " 2>/dev/null || echo \"<exit $?>\"");
    return out == "<exit 1>" ? "<missing>" : out;
}

class SessionNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip, so the disconnects there also run without
        // a connection.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_session_netns)";
        // The directory has to be running before either satellite can connect.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        ASSERT_EQ(stub.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"KivControlPanel"), 0);
        // Computed by sha1sum, independently of the code under test. printf %s adds no newline,
        // which would change the digest, and cut keeps the 40 hex digits.
        m_digest = commandOutput(std::string("printf %s '") + kPassword + "' | sha1sum | cut -c1-40");
        // Two logins that differ only in letter case and have different digests, so that a lookup
        // ignoring case would be noticed.
        accounts({{L"anna", L"DOMAIN\\anna", kiv::platform::utf8ToWide(m_digest)},
                  {L"Anna", L"", L"0000000000000000000000000000000000000000"}});
    }
    void TearDown() override
    {
        // Both satellites leave the bus while the directory is still there.
        client.Disconnect();
        stub.Disconnect();
        m_directory.reset();
    }

    void accounts(const std::vector<std::vector<std::wstring>>& rows)
    {
        // The rows are captured by value, because the reply is produced on a later call, when the
        // argument no longer exists. Calling this again replaces the account list.
        stub.reply(L"ListAccountInfo", 0, [rows](VARIANT& out) { StubKivMedia::rows(out, rows); });
    }

    TempRoot root;
    LogCapture log;
    StubKivMedia stub;
    ClientSatellite client;
    std::string m_digest;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(SessionNetns, TheDigestIsKeptOnlyForARememberedUser)
{
    // Without sha1sum the text would be short, and the comparisons below would mean nothing.
    ASSERT_EQ(m_digest.size(), 40u);
    SessionManager session(&client);
    EXPECT_EQ(session.getLogin(), L"");
    EXPECT_EQ(kiv::platform::wideToUtf8(SessionManager::passwordDigest(kPasswordWide)), m_digest);

    EXPECT_TRUE(session.login(L"anna", kPasswordWide, false));
    EXPECT_EQ(session.getLogin(), L"anna");
    EXPECT_EQ(sessionValue("lastSession"), "anna");
    EXPECT_EQ(sessionValue("rememberMe"), "false");
    const std::string forgotten = sessionValue("SessionP");
    EXPECT_TRUE(forgotten == "<missing>" || forgotten.empty()) << forgotten;
    // Stands for the next program start: it shares nothing with the first manager but the client
    // and the stored values.
    SessionManager nextStart(&client);
    EXPECT_FALSE(nextStart.loadLastSession());

    EXPECT_TRUE(session.login(L"anna", kPasswordWide, true));
    EXPECT_EQ(sessionValue("SessionP"), m_digest);
    // The same object that found nothing above succeeds now, so the stored values are read at each
    // call.
    EXPECT_TRUE(nextStart.loadLastSession());
    EXPECT_EQ(nextStart.getLogin(), L"anna");

    // Remember Me off again: the stored digest goes.
    EXPECT_TRUE(session.login(L"anna", kPasswordWide, false));
    // The value was filled just before, so here it must be emptied; the first login could also
    // leave it missing.
    EXPECT_EQ(sessionValue("SessionP"), "");
    EXPECT_EQ(log.text().find(m_digest), std::string::npos);
}

TEST_F(SessionNetns, WrongPasswordsUnknownLoginsAndLetterCase)
{
    struct Case {
        const wchar_t* login;
        const wchar_t* password;
        int code;
    };
    // "Anna" has an account of her own with another digest, hence 403 for a wrong password; "ANNA"
    // matches neither login, hence 404. An empty login or password gives 1.
    const Case cases[] = {
        {L"anna", L"wrong", 403}, {L"Anna", kPasswordWide, 403}, {L"ANNA", kPasswordWide, 404},
        {L"", kPasswordWide, 1},  {L"anna", L"", 1},
    };
    SessionManager session(&client);
    // A valid session comes first, so that a refused login that damages it can be seen.
    ASSERT_TRUE(session.login(L"anna", kPasswordWide, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.login));
        try {
            session.login(c.login, c.password, true);
            ADD_FAILURE() << "no exception";
        } catch (const KivAPIException& e) {
            EXPECT_EQ(e.getCode(), c.code);
        }
        EXPECT_EQ(session.getLogin(), L"anna"); // the session stays as it was
        EXPECT_EQ(sessionValue("SessionP"), m_digest);
    }
}

TEST_F(SessionNetns, ARememberedUserNoLongerValidClearsTheSession)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "password changed");
        SessionManager session(&client);
        // Puts the valid account back; the previous round left a list in which this login would be
        // refused.
        accounts({{L"anna", L"", kiv::platform::utf8ToWide(m_digest)}});
        ASSERT_TRUE(session.login(L"anna", kPasswordWide, true));
        // The other account has the remembered digest, so a check by digest without the login
        // would wrongly accept it.
        if (deleted)
            accounts({{L"bert", L"", kiv::platform::utf8ToWide(m_digest)}});
        else
            accounts({{L"anna", L"", L"1111111111111111111111111111111111111111"}});
        EXPECT_FALSE(session.loadLastSession());
        EXPECT_EQ(session.getLogin(), L"");
        EXPECT_EQ(sessionValue("lastSession"), "");
        EXPECT_EQ(sessionValue("SessionP"), "");
        // The user's choice is kept; just the login and the digest are cleared.
        EXPECT_EQ(sessionValue("rememberMe"), "true");
    }
    // The library not answering is the caller's to handle; the session stays.
    SessionManager session(&client);
    accounts({{L"anna", L"", kiv::platform::utf8ToWide(m_digest)}});
    ASSERT_TRUE(session.login(L"anna", kPasswordWide, true));
    // A non-zero code in place of the 0 used by accounts() makes the call fail, which says nothing
    // about the user.
    stub.reply(L"ListAccountInfo", 5);
    EXPECT_THROW(session.loadLastSession(), KivAPIException);
    // The digest is still stored, so a later attempt can restore the session once the library
    // answers.
    EXPECT_EQ(sessionValue("SessionP"), m_digest);
}
