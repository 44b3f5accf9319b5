// The account and setting services on real login files: accounts with their
// limit and stored password form, password changes, log-in, the account
// lists, and the per-login settings.

#include "SatelliteTestSupport.h"

#include "kiv/store/CUser.h"

#include "kiv/foundation/CRegistry.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <thread>
#include <vector>

namespace {

// Asks the system's sha1sum for the expected digest, so the library's own hashing is not checked
// against itself. printf %s keeps a line end out of the hashed text, and the result is 40
// lower-case hex digits.
std::string sha1Of(const std::string& text)
{
    const std::string command = "printf %s '" + text + "' | sha1sum | cut -c1-40";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::wstring wide(const std::string& text) { return kiv::platform::utf8ToWide(text); }

class AccountsTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        SatelliteTest::SetUp();
        // Removing an account closes every pool, which waits for held connections.
        holder.reset();
    }
    std::vector<std::wstring> logins() { return manager->getUsers(); }
    /// The stored password made readable again.
    std::wstring stored(const std::wstring& who)
    {
        // Made anew from the login alone on each call. What comes back is the digest of the
        // password, not the password itself, so tests compare it with sha1Of.
        CUser user(who, L"", L"", L"", L"");
        return user.getDecryptPassword();
    }
};

} // namespace

TEST_F(AccountsTest, AnAccountKeepsTheDigestOfItsPasswordInOwnerOnlyFiles)
{
    EXPECT_EQ(call(L"AddUserAccount", {L"bob", L"P@ssw0rd!"}), 0);
    EXPECT_EQ(stored(L"bob"), wide(sha1Of("P@ssw0rd!")));
    // The fixture's alice is the first account, so bob's database carries the number 2 and a third
    // account's the number 3.
    const std::string bobFile = file("KivMedia2.db");
    EXPECT_EQ(scalar(bobFile, "SELECT count(*) FROM Users WHERE Login='bob'"), "1");
    // The pattern looks for the plain password anywhere in the column, so a form that merely wraps
    // it would be found too.
    EXPECT_EQ(scalar(bobFile, "SELECT count(*) FROM Users WHERE Password LIKE '%P@ssw0rd!%'"), "0");
    EXPECT_EQ(mode(folderBytes), 0700);
    EXPECT_EQ(mode(bobFile), 0600);
    EXPECT_EQ(mode(file("userMapping")), 0600);

    // A second request for the login cannot reset its password.
    EXPECT_EQ(call(L"AddUserAccount", {L"bob", L"other"}), 409);
    // The refused request carried another password, so the unchanged digest shows that 409 came
    // without a write.
    EXPECT_EQ(stored(L"bob"), wide(sha1Of("P@ssw0rd!")));
    const std::vector<std::wstring> after = logins();
    EXPECT_EQ(std::count(after.begin(), after.end(), L"bob"), 1);
    EXPECT_EQ(scalar(bobFile, "SELECT count(*) FROM Users"), "1");
}

TEST_F(AccountsTest, TheLimitAndBadRequestsLeaveTheAccountsAsTheyWere)
{
    // alice (the fixture's) and two more fill the default limit of 3.
    EXPECT_EQ(call(L"AddUserAccount", {L"bob", L"pw"}), 0);
    EXPECT_EQ(call(L"AddUserAccount", {L"carol", L"pw"}), 0);
    // Code 6 stands for a full house: alice, bob and carol already make 3.
    EXPECT_EQ(call(L"AddUserAccount", {L"dave", L"pw"}), 6);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::AddUser : too many users !!!"));
    EXPECT_EQ(logins(), (std::vector<std::wstring>{L"alice", L"bob", L"carol"}));

    EXPECT_EQ(call(L"RemoveUserAccount", {L"nobody"}), 404);
    EXPECT_EQ(call(L"RemoveUserAccount", {L"carol"}), 0);
    // Removing carol deletes her database file and also frees her place under the limit.
    EXPECT_FALSE(exists(file("KivMedia3.db")));
    EXPECT_EQ(logins(), (std::vector<std::wstring>{L"alice", L"bob"}));
    EXPECT_EQ(stored(L"bob"), wide(sha1Of("pw")));

    // Empty texts and wrong types: 1, and no database is left behind.
    EXPECT_EQ(call(L"AddUserAccount", {L"erin", L""}), 1);
    EXPECT_EQ(call(L"AddUserAccount", {L"", L"pw"}), 1);
    EXPECT_EQ(call(L"AddUserAccount", {L"erin", 5}), 1);
    EXPECT_EQ(call(L"AddUserAccount", {L"erin"}), 1);
    EXPECT_EQ(logins(), (std::vector<std::wstring>{L"alice", L"bob"}));

    // The new limit applies to the running application without a restart: alice, bob, carol and
    // dave make 4, and erin would be the fifth.
    ASSERT_TRUE(writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivMedia", L"maxUsers", 4));
    EXPECT_EQ(call(L"AddUserAccount", {L"carol", L"pw"}), 0);
    EXPECT_EQ(call(L"AddUserAccount", {L"dave", L"pw"}), 0);
    EXPECT_EQ(call(L"AddUserAccount", {L"erin", L"pw"}), 6);
}

TEST_F(AccountsTest, ParallelAccountChangesNeverPassTheLimit)
{
    // Counts successful additions across the threads. It must end above 0, or the limit check
    // below would also pass if no request had worked.
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    // Ten threads take five steps each on four shared names, so they collide on purpose. Thread 3,
    // for example, adds user3, removes user0, adds user1, removes user2 and adds user3 again.
    for (int t = 0; t < 10; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::wstring who = L"user" + std::to_wstring((t + i) % 4);
                // Made inside the loop, so no variant is shared between threads or carried over
                // from one step to the next.
                HeldVariant in, out;
                if (i % 2 == 0) {
                    params(in.v, {who, L"pw"});
                    if (ctl->call(L"AddUserAccount", in.v, &out.v) == 0) ++added;
                } else {
                    params(in.v, {who});
                    // The code is ignored, because another thread may have removed the account
                    // already or not yet added it.
                    ctl->call(L"RemoveUserAccount", in.v, &out.v);
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_GT(added.load(), 0);
    // The limit of 3 includes the fixture's own account, so at most two of the four names can be
    // left.
    EXPECT_LE(logins().size(), 3u);
    // Every account left is whole: a row with its password.
    for (const std::wstring& who : logins())
        if (who != login) {
            // The fixture's login is passed over because it was not made with this password. An
            // account left half-made by a collision would show here as a different stored text.
            EXPECT_EQ(stored(who), wide(sha1Of("pw"))) << kiv::platform::wideToUtf8(who);
        }
}

TEST_F(AccountsTest, PasswordChangesStoreTheNewFormAndCheckTheOldOne)
{
    ASSERT_EQ(call(L"AddUserAccount", {L"bob", L"first"}), 0);
    // One request and the state after it: expected is the plain password whose digest must be
    // stored for bob afterwards, whether the request succeeded or not.
    struct Case {
        std::vector<std::wstring> elements;
        int code;
        std::string expected;
    };
    // The order matters, as each case starts from the password the one before left. Two elements
    // are login and new password, three are login, old and new. After "third", a wrong old
    // password gives 403 and keeps it, while an empty old password counts as not given, so "fifth"
    // is stored. An empty new password gives 1, and an unknown login gives 404 without touching
    // bob.
    const std::vector<Case> cases = {
        {{L"bob", L"second"}, 0, "second"},
        {{L"bob", L"second", L"third"}, 0, "third"},
        {{L"bob", L"wrong", L"fourth"}, 403, "third"},
        {{L"bob", L"", L"fifth"}, 0, "fifth"},
        {{L"bob", L""}, 1, "fifth"},
        {{L"nobody", L"x"}, 404, "fifth"},
    };
    for (const Case& c : cases) {
        HeldVariant in, out;
        // Filled element by element because the number of elements differs from case to case.
        VUtil::CreateVariantArray(in.v, static_cast<LONG>(c.elements.size()));
        for (std::size_t i = 0; i < c.elements.size(); ++i)
            VUtil::PutElement_wstring(in.v, static_cast<LONG>(i), c.elements[i]);
        EXPECT_EQ(ctl->call(L"ChangePassword", in.v, &out.v), c.code) << c.expected;
        EXPECT_EQ(stored(L"bob"), wide(sha1Of(c.expected))) << c.expected;
    }
    // A wrong old password is the caller's mistake, not the library's fault.
    EXPECT_TRUE(log->has(LOG_WARN, L"CKivMediaApp::ChangePassword : old password does not match for bob"));
    // Checked at both levels, so that the message cannot move to error level, or be logged at
    // both, unnoticed.
    EXPECT_FALSE(log->has(LOG_ERROR, L"CKivMediaApp::ChangePassword : old password does not match for bob"));
    // The digest form is kept as given.
    const std::wstring digest = wide(sha1Of("sixth"));
    EXPECT_EQ(call(L"ChangeSHA1Password", {L"bob", digest}), 0);
    // Hashing the given digest once more would store a digest of a digest and make this comparison
    // fail.
    EXPECT_EQ(stored(L"bob"), digest);
    EXPECT_EQ(call(L"ChangeSHA1Password", {L"bob", 7}), 1);
}

TEST_F(AccountsTest, LogInListsAndLogsNeverShowAPassword)
{
    ASSERT_EQ(call(L"AddUserAccount", {L"bob", L"P@ssw0rd!"}), 0);
    ASSERT_EQ(call(L"ChangePassword", {L"bob", L"P@ssw0rd!", L"N3w-Secret"}), 0);
    // UserLogin expects the digest, not the password as typed; the plain text is among the refused
    // attempts below.
    const std::wstring digest = wide(sha1Of("N3w-Secret"));

    HeldVariant out;
    EXPECT_EQ(call(L"UserLogin", {L"bob", digest}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1);
    const std::wstring mac = VUtil::GetElementWString(out.v, 0);
    // The one element answered may be empty; otherwise it is 12 hex digits with lower-case letters
    // and no separators.
    EXPECT_TRUE(mac.empty() || (mac.size() == 12 && std::all_of(mac.begin(), mac.end(), [](wchar_t c) {
                                    return std::iswxdigit(c) && !std::iswupper(c);
                                })));
    // Wrong password, other case, unknown login: 403 and nothing answered.
    for (const auto& attempt : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"bob", L"N3w-Secret"}, {L"Bob", digest}, {L"bob", L"x"}, {L"zed", digest}}) {
        // A fresh variant for each attempt, so VT_EMPTY shows that this very call wrote nothing.
        HeldVariant untouched;
        EXPECT_EQ(call(L"UserLogin", {attempt.first, attempt.second}, &untouched.v), 403);
        EXPECT_EQ(untouched.v.vt, VT_EMPTY);
    }

    HeldVariant users, info, win, none;
    EXPECT_EQ(call(L"ListUsers", {}, &users.v), 0);
    // alice comes at index 0 and bob at index 1; the same order is relied on for ListAccountInfo
    // below.
    ASSERT_EQ(VUtil::GetArrayLength(users.v), 2);
    std::wstring name, value;
    VUtil::GetPair(users.v, 1, name, value);
    EXPECT_EQ(name, L"bob");
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(call(L"ListAccountInfo", {}, &info.v), 0);
    HeldVariant bob;
    // Each entry is itself an array: the login, the same value that ListUsers pairs with it, and
    // the stored digest.
    VUtil::GetElement_VARIANT(info.v, 1, bob.v);
    EXPECT_EQ(VUtil::GetElementWString(bob.v, 0), L"bob");
    EXPECT_EQ(VUtil::GetElementWString(bob.v, 1), value);
    EXPECT_EQ(VUtil::GetElementWString(bob.v, 2), digest);
    EXPECT_EQ(call(L"GetUserLogin", {L"bob"}, &win.v), 0);
    EXPECT_EQ(VUtil::GetElementWString(win.v, 0), value);
    // The look-up minds the case of the login. An unknown one is no error here: the code is 0 and
    // the answer stays empty.
    EXPECT_EQ(call(L"GetUserLogin", {L"BOB"}, &none.v), 0);
    EXPECT_EQ(none.v.vt, VT_EMPTY);

    // Sends the digest as a request parameter, so the log check below covers the digest form as
    // well.
    EXPECT_EQ(call(L"ChangeSHA1Password", {L"bob", digest}), 0);

    // The dumps of these requests show that a password was given, and not
    // even its first characters.
    EXPECT_TRUE(log->mentions(L"<var vt=\"VT_BSTR\">\u2026</var>"));
    for (const std::wstring& secret : {std::wstring(L"P@ssw0rd!"), std::wstring(L"N3w-Secret"), digest}) {
        EXPECT_FALSE(log->mentions(secret)) << kiv::platform::wideToUtf8(secret);
        // A shortened dump would still give away the beginning, so four characters such as "P@ss"
        // are searched for too.
        EXPECT_FALSE(log->mentions(secret.substr(0, 4))) << kiv::platform::wideToUtf8(secret);
    }
}

TEST_F(AccountsTest, ASecondAccountGetsTheFirstAccountsTvMediaWithoutRating)
{
    {
        // The inner block ends before the new account is asked for, so this connection is given
        // back first.
        MediaAutoReleaseConnection first(manager->getConnection(login));
        CMedium tuner(&first);
        ASSERT_EQ(tuner.addToDB(), 0);
        ASSERT_EQ(tuner.setPropertyValue(L"mediaType", L"device.tv.tuner"), 0);
        ASSERT_EQ(tuner.setPropertyValue(L"path", L"tv://tuner0"), 0);
        ASSERT_EQ(tuner.setPropertyValue(L"rating", L"5"), 0);
        CMedium song(&first);
        ASSERT_EQ(song.addToDB(), 0);
        ASSERT_EQ(song.setPropertyValue(L"mediaType", L"audio.file"), 0);
        ASSERT_EQ(song.setPropertyValue(L"path", L"/music/a.mp3"), 0);
        // Marks the tuner and the song available alike, so that availability cannot be the reason
        // why only one of them is copied.
        first.connection->Execute(L"UPDATE Mediums SET Available=1");
    }
    ASSERT_EQ(call(L"AddUserAccount", {L"bob", L"pw"}), 0);
    const std::string bobFile = file("KivMedia2.db");
    const std::string values = "SELECT group_concat(pv.Text, ',') FROM MediumPropMap AS mpm JOIN Property AS p ON "
                               "p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue "
                               "AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text=";
    EXPECT_EQ(scalar(bobFile, values + "'path'"), "tv://tuner0");
    EXPECT_EQ(scalar(bobFile, values + "'rating'"), "");
}

TEST_F(AccountsTest, SettingsAreWrittenWholeReadWithWildcardsAndDeletedByPattern)
{
    HeldVariant names, values, one, out;
    texts(names.v, {L"ui.color", L"ui.size"});
    texts(one.v, {L"red"});
    // Two names with one value: the lengths differ, so the request is refused and the count below
    // shows that not even the first name was written.
    EXPECT_EQ(call(L"SetUserSettings", {login, names.v, one.v}), 1);
    EXPECT_EQ(rowsOf("SELECT count(*) FROM ConfigurationRecords WHERE Name LIKE 'ui.%'"),
              std::vector<std::string>{"0"});
    texts(values.v, {L"red", L"big"});
    EXPECT_EQ(call(L"SetUserSettings", {login, names.v, values.v}), 0);
    // Differs from ui.color only in the third character. It must stay out of the "ui.*" answer and
    // later fall to the "_" pattern.
    EXPECT_EQ(call(L"SetUserSetting", {login, L"uiXcolor", L"blue"}), 0);

    EXPECT_EQ(call(L"GetUserSetting", {login, L"ui.size"}, &out.v), 0);
    // A single setting is answered as a bare text, not as an array of one.
    EXPECT_EQ(out.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(out.v.bstrVal), L"big");
    HeldVariant wanted, all;
    // The answer holds one array per name asked for, in the same order: "ui.*" finds ui.color and
    // ui.size, and ui.color finds its own value.
    texts(wanted.v, {L"ui.*", L"ui.color"});
    EXPECT_EQ(call(L"GetUserSettings", {login, wanted.v}, &all.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(all.v), 2);
    HeldVariant wild, exact;
    VUtil::GetElement_VARIANT(all.v, 0, wild.v);
    VUtil::GetElement_VARIANT(all.v, 1, exact.v);
    EXPECT_EQ(VUtil::GetArrayLength(wild.v), 2);
    EXPECT_EQ(VUtil::GetElementWString(exact.v, 0), L"red");

    // During an upgrade the reads are answered, the writes refused.
    app->setUpgrading(true);
    HeldVariant during;
    EXPECT_EQ(call(L"GetUserSetting", {login, L"ui.color"}, &during.v), 0);
    EXPECT_EQ(call(L"SetUserSetting", {login, L"ui.color", L"green"}), 14);
    // Switched back before the deletions, which need the settings to be writable again.
    app->setUpgrading(false);

    // "_" matches one character, "%" any run: LIKE as stored.
    EXPECT_EQ(call(L"DeleteUserSetting", {login, L"ui_color"}), 0);
    EXPECT_EQ(rowsOf("SELECT Name FROM ConfigurationRecords WHERE Name LIKE 'ui%' ORDER BY Name"),
              std::vector<std::string>{"ui.size"});
    EXPECT_EQ(call(L"DeleteUserSetting", {login, L"ui%"}), 0);
    EXPECT_EQ(rowsOf("SELECT count(*) FROM ConfigurationRecords WHERE Name LIKE 'ui%'"),
              std::vector<std::string>{"0"});

    EXPECT_EQ(call(L"SetUserSetting", {L"nobody", L"a", L"b"}), 404);
    // The login is valid here, so the 1 comes from the text standing where an array of names
    // belongs.
    EXPECT_EQ(call(L"GetUserSettings", {login, L"not an array"}), 1);
}
