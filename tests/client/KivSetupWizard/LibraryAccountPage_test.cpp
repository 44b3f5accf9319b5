// The account page with no web service set (the default): it says so, asks
// for no e-mail, makes the account in this computer's library with the real
// module host and checks a log-in there; the web service's stand-in must see
// no request. With a web service set, the page keeps the web road.

#include "WizardParts.h"

#include "BoxCloser.h"
#include "WebServiceFixture.h"

#include "kiv/controlpanel/KPasswordField.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

namespace {

class LibraryAccountPageTest : public WebServiceTest {
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        // A skip or fatal failure in the base's SetUp only returns from that function, so it is
        // checked here before anything is built on a half-made fixture. TearDown still runs then,
        // and resetting the empty parts pointer does nothing.
        if (IsSkipped() || HasFatalFailure())
            return;
        setSetting(L"portalserver", L"");
        parts = std::make_unique<WizardParts>(KIV_API_TEST_BIN_DIR);
        page = parts->accountPage();
    }
    void TearDown() override
    {
        // The wizard's parts go first, while what the base fixture set up for them still stands.
        parts.reset();
        WebServiceTest::TearDown();
    }
    /// Presses Next; every box is answered with OK and its text noted.
    QStringList validate(bool& result) const
    {
        QStringList texts;
        // The closer has to be alive while validatePage runs, because a modal box would otherwise
        // block the test. The texts are declared before it, so the list its callback writes to
        // outlives it. An empty list back means that no box came up.
        BoxCloser closer(QMessageBox::Ok, [&texts](QMessageBox* box) { texts << box->text(); });
        result = page->validatePage();
        return texts;
    }
    bool inLibrary(const wchar_t* login, const wchar_t* password) const
    {
        return parts->api.isLibraryAccount(UserAccount(login, password));
    }
    // The page is mostly checked without being on screen, where isVisible() would be false for
    // each of its widgets; isHidden() looks at the widget's own state instead. The name must
    // belong to a widget of this page, since the pointer found is used directly.
    bool shown(const char* name) const { return !page->findChild<QWidget*>(QLatin1String(name))->isHidden(); }

    std::unique_ptr<WizardParts> parts;
    // Borrowed from parts, so it has to be fetched again whenever parts is replaced.
    AccountSetupWizardCreateAccountPage* page{nullptr};
};

} // namespace

TEST_F(LibraryAccountPageTest, TheDefaultPageSaysSoAndAsksNoEmailNorConsent)
{
    EXPECT_TRUE(page->isLocal());
    EXPECT_TRUE(shown("localAccountLabel"));
    for (const char* name : {"caEmailLineEdit", "checkBoxOptIn", "forgotLoginLabel", "forgotPasswordLabel"})
        EXPECT_FALSE(shown(name)) << name;
    page->caLoginLineEdit()->setText(QStringLiteral("anna"));
    page->caPasswordLineEdit()->setText(QStringLiteral("pw"));
    page->caConfirmPasswordLineEdit()->setText(QStringLiteral("pw"));
    EXPECT_TRUE(page->isComplete()) << "no e-mail is needed";

    // With a web service set: the web road's form, consent unticked there too.
    setSetting(L"portalserver", hostOf(*m_portal));
    // A second set of parts, built after the setting has changed; the first page stays alive
    // beside it for the last check on its consent box.
    WizardParts web(KIV_API_TEST_BIN_DIR);
    AccountSetupWizardCreateAccountPage* webPage = web.accountPage();
    EXPECT_FALSE(webPage->isLocal());
    // The web form does not merely hide this label, it has none. That is why findChild is compared
    // with null here and shown() is not used.
    EXPECT_EQ(webPage->findChild<QLabel*>(QStringLiteral("localAccountLabel")), nullptr);
    EXPECT_FALSE(webPage->caEmailLineEdit()->isHidden());
    EXPECT_FALSE(webPage->checkBoxOptIn()->isHidden());
    EXPECT_FALSE(webPage->checkBoxOptIn()->isChecked());
    EXPECT_FALSE(page->checkBoxOptIn()->isChecked());
}

TEST_F(LibraryAccountPageTest, CreateMakesTheAccountInTheLibraryAndLogInChecksItThere)
{
    // The space, the hyphen and the accented letter have to survive the way from the line edit to
    // the library and back. The wrong password used below shares the beginning "Secret Pw", so the
    // single log search at the end covers both.
    const QString password = QStringLiteral("Secret Pw-1 \u00e9");
    page->tabWidget()->setCurrentIndex(AccountSetupWizardCreateAccountPage::kCreateTab);
    page->caLoginLineEdit()->setText(QStringLiteral("anna"));
    page->caPasswordLineEdit()->setText(password);
    page->caConfirmPasswordLineEdit()->setText(QStringLiteral("Secret Pw-2"));
    bool result = true;
    EXPECT_EQ(validate(result), QStringList{QStringLiteral("Password and confirmation password do not match")});
    EXPECT_FALSE(result);
    // The mismatch has to stop the page before the library is touched, not only show the box.
    EXPECT_FALSE(inLibrary(L"anna", password.toStdWString().c_str()));

    page->caPasswordLineEdit()->setText(password);
    page->caConfirmPasswordLineEdit()->setText(password);
    EXPECT_EQ(validate(result), QStringList());
    EXPECT_TRUE(result);
    EXPECT_TRUE(parts->account.isInLibrary()) << "page 2 must not register it again";
    EXPECT_TRUE(parts->controller.isAccountAdded()) << "a cancelled set-up undoes it";
    EXPECT_TRUE(parts->account.getPassword().empty()) << "nothing later needs the password";
    EXPECT_TRUE(inLibrary(L"anna", password.toStdWString().c_str()));
    EXPECT_FALSE(inLibrary(L"anna", L"Secret Pw-2"));

    // Log in, on a new run's page: the library decides.
    parts = std::make_unique<WizardParts>(KIV_API_TEST_BIN_DIR);
    // The old page went away with the old parts, so the pointer is taken anew. The account itself
    // remains, as the library outlives a single run's parts.
    page = parts->accountPage();
    // A wrong password and an unknown login with a good password come before the matching pair.
    // The accepted row is last so that the refused ones are checked while the run's account is not
    // yet marked as being in the library.
    const struct {
        const char* login;
        QString password;
        bool accepted;
    } cases[] = {
        {"anna", QStringLiteral("Secret Pw-2"), false},
        {"bob", password, false},
        {"anna", password, true},
    };
    for (const auto& c : cases) {
        page->tabWidget()->setCurrentIndex(AccountSetupWizardCreateAccountPage::kLogInTab);
        page->liLoginLineEdit()->setText(QString::fromUtf8(c.login));
        page->liPasswordLineEdit()->setText(c.password);
        const QStringList texts = validate(result);
        EXPECT_EQ(result, c.accepted) << c.login;
        EXPECT_EQ(texts, c.accepted ? QStringList() : QStringList{QStringLiteral("Invalid login or password")}) << c.login;
        // A refused log-in empties the password field, an accepted one leaves it filled: the field
        // is empty exactly when the row is not accepted.
        EXPECT_EQ(page->liPasswordLineEdit()->text().isEmpty(), !c.accepted) << c.login;
        EXPECT_EQ(parts->account.isInLibrary(), c.accepted) << c.login;
    }
    EXPECT_FALSE(parts->controller.isAccountAdded()) << "the account was there before: a cancel keeps it";
    EXPECT_FALSE(parts->wizard->isAccountCreated());
    EXPECT_TRUE(m_portal->requests().empty()) << "nothing went to a web service";
    EXPECT_EQ(m_log.count("Secret Pw"), 0) << "the password reached a log line";
}

TEST_F(LibraryAccountPageTest, BackOnTheAccountPageEndsTheWizardForTheLanguagePage)
{
    // The button checks below use isVisible(), which is true only for a widget whose window is
    // shown.
    parts->wizard->show();
    QAbstractButton* back = parts->wizard->button(QWizard::CustomButton2);
    ASSERT_TRUE(back->isVisible());
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(parts->wizard->button(QWizard::BackButton)->isVisible()) << "one Back only";
    EXPECT_FALSE(parts->wizard->button(QWizard::CustomButton1)->isVisible()) << "Skip is the last page's";
    back->click();
    EXPECT_FALSE(parts->wizard->isVisible());
    // Rejected is also the result of an ordinary cancel, so the caller needs wentBackToLanguage()
    // to tell the two apart.
    EXPECT_EQ(parts->wizard->result(), QDialog::Rejected);
    EXPECT_TRUE(parts->wizard->wentBackToLanguage());
}
