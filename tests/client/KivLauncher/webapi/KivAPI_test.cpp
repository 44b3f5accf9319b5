// The account facade: its refusals come before any web or bus traffic or
// module-host run, and the calls it passes on reach the stand-in web service
// or the stand-in module host with what the account holds.

#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "WebServiceFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>

namespace {

class KivAPITest : public WebServiceTest {
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        m_bin = m_root.path() + "/bin";
        std::filesystem::create_directories(m_bin);
        std::filesystem::copy_file(KIV_STANDIN_KIV, m_bin + "/Kiv");
        std::filesystem::permissions(m_bin + "/Kiv", std::filesystem::perms(0755));
        std::ofstream(m_root.path() + "/standin-kiv.conf") << "validlogin=1\nkivreg=" << KIV_KIVREG << "\n";
    }

    /// The stand-in module host's argument vector and input of its last run; empty when it never ran.
    std::vector<std::string> kivRun(std::string* input = nullptr) const
    {
        std::vector<std::string> argv;
        const std::string text = readFileBytes(m_root.path() + "/standin-kiv.json");
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        for (const QJsonValue& word : object.value("argv").toArray())
            argv.push_back(word.toString().toStdString());
        if (input)
            *input = object.value("stdin").toString().toStdString();
        return argv;
    }

    std::string m_bin;
};

} // namespace

TEST_F(KivAPITest, RefusalsComeBeforeAnyTraffic)
{
    KivAPI api(nullptr, m_bin);
    const UserAccount noLogin(L"", L"pw"), noPassword(L"anna", L""), full(L"anna", L"pw");
    const std::wstring enter = L"Please enter a login and password";
    struct Case {
        std::function<void()> call;
        std::wstring message;
    };
    const Case cases[] = {
        {[&] { UserAccount a = noLogin; api.checkValidLogin(a); }, enter},
        {[&] { UserAccount a = noPassword; api.checkValidLogin(a); }, enter},
        {[&] { api.isAccountAvailable(noPassword); }, enter},
        {[&] { api.createAccount(noLogin); }, enter},
        {[&] { api.addUserAccount(noPassword); }, L""},
        {[&] { api.removeUserAccount(noLogin); }, L""},
        {[&] { api.getEmails(noPassword); }, L"Login or password empty, cannot get emails"},
        {[&] { api.addEmail(full, nullptr); }, L"Login,password or email empty, cannot add email"},
        {[&] { api.addEmail(noLogin, L"a@example.org"); }, L"Login,password or email empty, cannot add email"},
        {[&] { api.removeEmail(full, nullptr); }, L"Login,password or email empty, cannot remove email"},
        {[&] { api.setDefaultEmail(noPassword, L"a@example.org"); }, L"Login,password or email empty, cannot set default email"},
        {[&] { api.sendEmailConfirmation(full, nullptr); }, L"Login,password or email empty, cannot send email confirmation"},
    };
    for (const Case& c : cases)
        expectApiError(c.call, 1, c.message);
    EXPECT_TRUE(m_portal->requests().empty());
    EXPECT_TRUE(kivRun().empty());
}

TEST_F(KivAPITest, CallsReachTheServiceWithTheAccountsValues)
{
    KivAPI api(nullptr, m_bin);
    UserAccount typed(L"ANNA", L"Secret-Pw-1");
    api.checkValidLogin(typed);
    EXPECT_EQ(typed.getLogin(), L"Anna");

    // An empty e-mail is passed on (and refused by the service).
    expectApiError([&] { api.addEmail(typed, L""); }, -1, L"Invalid e-mail address");
    auto requests = m_portal->requests();
    EXPECT_EQ(pathOf(requests.back()), "/kiv/xml/user.addEmail");
    EXPECT_EQ(item(requests.back(), "email"), "");

    api.createAccount(UserAccount(L"Erik", L"pw", L"erik@example.org"));
    requests = m_portal->requests();
    EXPECT_EQ(item(requests.back(), "em"), "erik@example.org");
    EXPECT_EQ(item(requests.back(), "tellme"), "0");
    EXPECT_TRUE(api.getEmails(UserAccount(L"Erik", L"pw")).empty());
}

TEST_F(KivAPITest, APasswordChangeStopsAtTheFirstStoreThatRefuses)
{
    KivAPI api(nullptr, m_bin);
    const UserAccount anna(L"Anna", L"Secret-Pw-1");
    // Refused by the web service: the media library is not asked.
    expectApiError([&] { api.changePassword(anna, L"wrong", L"New-1"); }, 403, L"Invalid login or password");
    // Accepted by the web service, then the media library fails (no bus here):
    // the web password is changed already.
    try {
        api.changePassword(anna, L"Secret-Pw-1", L"New-1");
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
    }
    UserAccount renewed(L"Anna", L"New-1");
    EXPECT_NO_THROW(api.checkValidLogin(renewed));
}

TEST_F(KivAPITest, WithoutABusTheAccountGoesThroughTheModuleHost)
{
    KivAPI api(nullptr, m_bin);
    api.addUserAccount(UserAccount(L"anna", L"pw one"));
    std::string input;
    EXPECT_EQ(kivRun(&input), (std::vector<std::string>{"KivMedia.so", "anna", "-password", "-"}));
    EXPECT_EQ(input, "pw one\n");
    EXPECT_FALSE(api.isAccountAvailable(UserAccount(L"anna", L"pw")));
    EXPECT_EQ(kivRun(&input), (std::vector<std::string>{"VekClient.so", "--checkpassword", "-login", "anna", "-password", "-"}));
    EXPECT_EQ(input, "pw\n");
    // An empty password does not stop a removal (no bus: the media library client fails).
    try {
        api.removeUserAccount(UserAccount(L"anna", L""));
        FAIL() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
    }
}
