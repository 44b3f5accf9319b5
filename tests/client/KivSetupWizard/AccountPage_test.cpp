// The account page against the stand-in of the web service (HTTPS on
// 127.0.0.1) and the stand-in module host for the availability check: the
// rules that run before any web call, the field each refusal leaves to be
// retyped, and what the availability answers do.

#include "WizardParts.h"

#include "BoxCloser.h"
#include "WebServiceFixture.h"

#include "kiv/controlpanel/KPasswordField.h"

#include "kiv/foundation/CRegistry.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

/// What a validation showed.
struct Shown {
    // The answer of validatePage(). The two lists below run in step: one entry per box, in the
    // order in which the boxes came up.
    bool result{false};
    QStringList titles;
    QStringList texts;
};

// Drives the account page alone: a test fills one tab, calls validate(), and compares the boxes,
// the fields left behind and what parts->account holds. m_portal answers the log-in and creation
// calls, and the program copied to bin/Kiv answers the availability check that follows a log-in
// the service accepted. moduleHost() and the portal's settings must be in place before validate(),
// because both answers are fetched inside that call.
class AccountPageTest : public WebServiceTest {
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns from that function and no further,
        // so it has to be looked for here before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_bin = m_root.path() + "/bin";
        fs::create_directories(m_bin);
        // Without copy options copy_file throws when the target exists, so this counts on a bin
        // folder that is new for the test.
        fs::copy_file(KIV_STANDIN_KIV, m_bin + "/Kiv");
        parts = std::make_unique<WizardParts>(m_bin);
        page = parts->accountPage();
    }
    void TearDown() override
    {
        // The wizard goes first, while the service it talks to is still up; the base class then
        // takes the rest down. After this line page points to nothing.
        parts.reset();
        WebServiceTest::TearDown();
    }

    /// The stand-in module host's behaviour for the next run.
    void moduleHost(const std::string& conf) const
    {
        // Opening truncates the file, so each call replaces the earlier behaviour whole. The
        // stream is a temporary and is closed at the end of the statement, which puts the text on
        // disk before the next validation starts the program.
        std::ofstream(m_root.path() + "/standin-kiv.conf") << conf << "\nkivreg=" << KIV_KIVREG << "\n";
    }
    void fillCreate(const QString& login, const QString& email, const QString& password, const QString& confirm) const
    {
        // The page judges the fields of the current tab, so the tab is switched here too; filling
        // the fields alone would leave the other tab's in force.
        page->tabWidget()->setCurrentIndex(AccountSetupWizardCreateAccountPage::kCreateTab);
        page->caLoginLineEdit()->setText(login);
        page->caEmailLineEdit()->setText(email);
        page->caPasswordLineEdit()->setText(password);
        page->caConfirmPasswordLineEdit()->setText(confirm);
    }
    void fillLogIn(const QString& login, const QString& password) const
    {
        page->tabWidget()->setCurrentIndex(AccountSetupWizardCreateAccountPage::kLogInTab);
        page->liLoginLineEdit()->setText(login);
        page->liPasswordLineEdit()->setText(password);
    }
    /// Presses Next; every box is answered with OK and noted.
    Shown validate() const
    {
        Shown shown;
        // The closer must exist before validatePage(), since the boxes open, and have to be
        // answered, inside that call.
        BoxCloser closer(QMessageBox::Ok, [&shown](QMessageBox* box) {
            shown.titles << box->windowTitle();
            shown.texts << box->text();
        });
        shown.result = page->validatePage();
        return shown;
    }
    // Counts what reached m_portal; a call made while "portalserver" names another address is not
    // in it.
    size_t webCalls() const { return m_portal->requests().size(); }

    std::string m_bin;
    std::unique_ptr<WizardParts> parts;
    // Not owned: it belongs to the wizard in parts and is good from SetUp() to TearDown().
    AccountSetupWizardCreateAccountPage* page{nullptr};
};

} // namespace

TEST_F(AccountPageTest, CreateTabRulesRunBeforeAnyWebCall)
{
    // One rule is broken per row. The first three have equal passwords, so the e-mail alone can be
    // refused; the last has a good e-mail and passwords that differ in the case of one letter,
    // "Secret-1" against "secret-1", so the comparison must heed case.
    const struct {
        const char* email;
        const char* password;
        const char* confirm;
        const char* message;
    } cases[] = {
        {"a@b", "Pw-1", "Pw-1", "Please enter a valid email"},
        {"a b@c.d", "Pw-1", "Pw-1", "Please enter a valid email"},
        {"@b.c", "Pw-1", "Pw-1", "Please enter a valid email"},
        {"carl@example.org", "Secret-1", "secret-1", "Password and confirmation password do not match"},
    };
    for (const auto& c : cases) {
        fillCreate(QStringLiteral("carl"), QString::fromUtf8(c.email), QString::fromUtf8(c.password), QString::fromUtf8(c.confirm));
        const Shown shown = validate();
        EXPECT_FALSE(shown.result) << c.email;
        // An assertion that stops the test, because front() below must not be called on an empty
        // list.
        ASSERT_EQ(shown.texts, QStringList{QString::fromUtf8(c.message)}) << c.email;
        EXPECT_EQ(shown.titles.front(), QStringLiteral("Error"));
        EXPECT_EQ(page->caEmailLineEdit()->text(), QString::fromUtf8(c.email)) << "the e-mail is kept";
        // The row's own message picks the branch: "do not match" contains "match", so the last row
        // expects both password fields emptied, while the e-mail rows expect the address selected
        // and the password kept.
        if (std::string(c.message).find("match") != std::string::npos) {
            EXPECT_TRUE(page->caPasswordLineEdit()->text().isEmpty());
            EXPECT_TRUE(page->caConfirmPasswordLineEdit()->text().isEmpty());
        } else {
            EXPECT_EQ(page->caEmailLineEdit()->selectedText(), QString::fromUtf8(c.email)) << "selected for retyping";
            EXPECT_EQ(page->caPasswordLineEdit()->text(), QString::fromUtf8(c.password));
        }
    }
    EXPECT_EQ(webCalls(), 0u);

    // A well-formed request creates the account with what was typed.
    fillCreate(QStringLiteral("carl"), QStringLiteral("carl@example.org"), QStringLiteral("Secret-1"), QStringLiteral("Secret-1"));
    // The choice is followed to both ends: "tellme" must be "0" in the request, and getOptIn()
    // false in the account.
    page->checkBoxOptIn()->setChecked(false);
    const Shown shown = validate();
    EXPECT_TRUE(shown.result) << shown.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(parts->wizard->isAccountCreated());
    ASSERT_EQ(webCalls(), 1u);
    // back() relies on the assertion above that there is exactly one request.
    const RecordedRequest request = m_portal->requests().back();
    EXPECT_EQ(pathOf(request), "/kiv/xml/special.user.create");
    EXPECT_EQ(item(request, "lg"), "carl");
    EXPECT_EQ(item(request, "em"), "carl@example.org");
    EXPECT_EQ(item(request, "tellme"), "0");
    EXPECT_EQ(parts->account.getLogin(), L"carl");
    EXPECT_EQ(parts->account.getFirstEmail(), L"carl@example.org");
    EXPECT_FALSE(parts->account.getOptIn());
}

TEST_F(AccountPageTest, EachWebRefusalShowsTheServiceTextAndLeavesItsFieldToRetype)
{
    // What a refusal does to the tab: kNothing keeps the password, kPasswords empties the password
    // fields, and kPasswordsAndLogin also selects the whole login for overtyping.
    enum Leaves { kNothing, kPasswords, kPasswordsAndLogin };
    // The same status may leave different things on the two tabs: 3 empties the passwords when
    // creating but keeps the password when logging in, and 8 selects the login when creating but
    // not when logging in.
    const struct {
        bool create;
        int status; // 0: the service cannot be reached
        Leaves leaves;
    } cases[] = {
        {true, 8, kPasswordsAndLogin}, {true, 10, kPasswordsAndLogin}, {true, 15, kPasswordsAndLogin},
        {true, 23, kPasswordsAndLogin}, {true, 3, kPasswords},         {true, 0, kPasswords},
        {false, 3, kNothing},          {false, 5, kPasswords},         {false, 21, kPasswordsAndLogin},
        {false, 8, kPasswords},        {false, 0, kPasswords},
    };
    for (const auto& c : cases) {
        const std::string label = (c.create ? "create " : "log in ") + std::to_string(c.status);
        // A forced status comes back with a text that carries its number, so status 23 must show
        // "Forced 23". That proves the box repeats the service's words and not a text of the
        // page's own.
        QString expected = QStringLiteral("Forced %1").arg(c.status);
        if (c.status == 0) {
            // Nothing is expected to listen on port 1 of the loopback address, so the connection
            // itself fails and the page has no service text to show.
            setSetting(L"portalserver", L"127.0.0.1:1");
            expected = QStringLiteral("Connection error. Is your computer connected to Internet?");
        } else {
            // Set again for each reachable row, because the unreachable row in the middle of the
            // table leaves the setting on the dead address and the log-in rows come after it.
            setSetting(L"portalserver", hostOf(*m_portal));
            setMode("portal", "status " + std::to_string(c.status));
        }
        QLineEdit* login = c.create ? page->caLoginLineEdit() : page->liLoginLineEdit();
        if (c.create)
            fillCreate(QStringLiteral("dora"), QStringLiteral("dora@example.org"), QStringLiteral("Pw-2"), QStringLiteral("Pw-2"));
        else
            fillLogIn(QStringLiteral("dora"), QStringLiteral("Pw-2"));
        // The login is "dora" in every row and an earlier refusal may have selected it; a
        // selection found after validate() must come from this row.
        login->deselect();
        const Shown shown = validate();
        EXPECT_FALSE(shown.result) << label;
        EXPECT_EQ(shown.texts, QStringList{expected}) << label;
        const bool passwordsCleared = c.create ? page->caPasswordLineEdit()->text().isEmpty() &&
                                                     page->caConfirmPasswordLineEdit()->text().isEmpty()
                                               : page->liPasswordLineEdit()->text().isEmpty();
        EXPECT_EQ(passwordsCleared, c.leaves != kNothing) << label;
        EXPECT_EQ(login->selectedText() == QStringLiteral("dora"), c.leaves == kPasswordsAndLogin) << label;
        // The flag follows the tab that was validated and not the outcome: it is true after a
        // refused creation and false again after the first refused log-in.
        EXPECT_EQ(parts->wizard->isAccountCreated(), c.create) << label;
    }
}

TEST_F(AccountPageTest, AvailabilityAnswersDecideTheLogIn)
{
    // The web log-in passes in all rows, so "validlogin" alone decides. Only 0 lets the page go
    // on, without a box; 2 and 5, the connection answers, keep the password for another try, and
    // the other refusals empty it.
    const struct {
        const char* conf;
        bool result;
        const char* message; // empty: no box
        bool passwordCleared;
    } cases[] = {
        {"validlogin=0", true, "", false},
        {"validlogin=1", false, "Invalid login or password", true},
        {"validlogin=2", false, "No Internet connection", false},
        {"validlogin=5", false, "No Internet connection", false},
        {"validlogin=3", false, "This account is already running on another computer", true},
        {"validlogin=4", false, "Please enter a login and password", true},
        {"validlogin=9", false, "Cannot verify the login and password", true},
    };
    for (const auto& c : cases) {
        moduleHost(c.conf);
        // Filled anew in each row since a refusal may have emptied the password. The login is
        // typed as "anna", yet the account holds "Anna" even after a refusal, because the web
        // answer is taken over before the availability check.
        fillLogIn(QStringLiteral("anna"), QStringLiteral("Secret-Pw-1"));
        const Shown shown = validate();
        EXPECT_EQ(shown.result, c.result) << c.conf;
        // For "" the first character is the terminating null, so the row expects an empty list and
        // not a list with one empty text.
        EXPECT_EQ(shown.texts, c.message[0] ? QStringList{QString::fromUtf8(c.message)} : QStringList()) << c.conf;
        EXPECT_EQ(page->liPasswordLineEdit()->text().isEmpty(), c.passwordCleared) << c.conf;
        // The service's spelling of the login is the one kept.
        EXPECT_EQ(parts->account.getLogin(), L"Anna") << c.conf;
    }
    EXPECT_FALSE(parts->wizard->isAccountCreated());
    // Looked for once at the end, so it covers the refused rows as well as the accepted one.
    EXPECT_EQ(m_log.count("Secret-Pw-1"), 0) << "the password reached a log line";
}

TEST_F(AccountPageTest, AFailedAvailabilityRunClosesTheWizardWithoutTheQuitQuestion)
{
    // The program ends with an exit code instead of an answer. The box has the same text as for
    // "validlogin=9".
    moduleHost("exit=3");
    // Shown first, or isVisible() would be false below without the wizard having closed.
    parts->wizard->show();
    fillLogIn(QStringLiteral("anna"), QStringLiteral("Secret-Pw-1"));
    const Shown shown = validate();
    EXPECT_FALSE(shown.result);
    EXPECT_EQ(shown.texts, QStringList{QStringLiteral("Cannot verify the login and password")}) << "no quit question either";
    EXPECT_FALSE(parts->wizard->isVisible());
    EXPECT_FALSE(parts->wizard->closeConfirmation());
    EXPECT_TRUE(parts->account.getPassword().empty()) << "a cancelled set-up forgets the password";
}

TEST_F(AccountPageTest, NextDuringAValidationRunsNoSecondOne)
{
    // A refusal is needed here because its box is what gives the test a moment inside the running
    // validation.
    moduleHost("validlogin=1");
    fillLogIn(QStringLiteral("anna"), QStringLiteral("Secret-Pw-1"));
    // Starts true, so the expectation below also fails when the callback was not run at all.
    bool second = true;
    // Presses Next again while the first validatePage() is still on the stack, waiting for its
    // box. The nested call must return false at once and send nothing.
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox*) { second = page->validatePage(); });
    EXPECT_FALSE(page->validatePage());
    EXPECT_FALSE(second);
    EXPECT_EQ(webCalls(), 1u) << "one session.login";
}

TEST_F(AccountPageTest, NextFollowsTheCurrentTabsFields)
{
    EXPECT_FALSE(page->isComplete());
    page->liLoginLineEdit()->setText(QStringLiteral("anna"));
    page->liPasswordLineEdit()->setText(QStringLiteral("pw"));
    EXPECT_FALSE(page->isComplete()) << "the create tab is current";
    // Everything but the confirmation is filled, which shows that all four fields count.
    fillCreate(QStringLiteral("e"), QStringLiteral("e@f.g"), QStringLiteral("pw"), QString());
    EXPECT_FALSE(page->isComplete()) << "no confirmation";
    page->caConfirmPasswordLineEdit()->setText(QStringLiteral("pw"));
    EXPECT_TRUE(page->isComplete());
    page->tabWidget()->setCurrentIndex(AccountSetupWizardCreateAccountPage::kLogInTab);
    // The log-in fields were filled while the other tab was current; switching is enough to make
    // them count, with no further typing.
    EXPECT_TRUE(page->isComplete());
    page->liPasswordLineEdit()->clear();
    EXPECT_FALSE(page->isComplete());
}
