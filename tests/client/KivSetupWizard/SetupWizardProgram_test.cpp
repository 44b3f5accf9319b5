// The program's command line as a table of cases, and the portal page that
// follows a new account: what reaches the page of a login that could break
// the URL or the tag, which addresses are refused, where it goes and who
// may read it.

#include "kiv/setupwizard/app/ApplicationMessageHandler.h"
#include "kiv/setupwizard/app/RedirectPage.h"
#include "kiv/setupwizard/app/SetupWizardCommandLine.h"
#include "kiv/setupwizard/app/SetupWizardController.h"

#include "kiv/setupwizard/FinalSetupWizard.h"

#include "kiv/foundation/CRegistry.h"

#include "LogCapture.h"
#include "OpenedUrls.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

#include <string>

namespace {

using Mode = SetupWizardCommandLine::Mode;

// Checks the program's argument parser against a table, then follows the portal address from the
// registry setting through login encoding and HTML escaping to the page on disk and the request to
// open it. The pieces are tested as plain functions first and then together through the
// controller, with a temporary root and a recorder in place of the desktop's browser. The last
// test sends messages to the handler that brings a running wizard to the front.
TEST(SetupWizardCommandLine, EveryFormOfTheTable)
{
    const QString invalid = QStringLiteral("Invalid argument, ") + SetupWizardCommandLine::usage();
    // Refused rows with three or five arguments give the usage text alone, the others put "Invalid
    // argument, " before it. Option names match in either case and the tuner type comes back in
    // lower case: "-TUNER Digital" gives "digital". A refused row leaves the login empty even
    // where "-tv alice" came first.
    const struct {
        QStringList arguments;
        Mode mode;
        const char* login;
        const char* tuner;
        QString error;
    } cases[] = {
        {{}, Mode::WholeSetup, "", "", QString()},
        {{"-tv", "alice"}, Mode::TVSetup, "alice", "", QString()},
        {{"-TV", "alice", "-TUNER", "Digital"}, Mode::TVSetup, "alice", "digital", QString()},
        {{"-tv", "bob", "-tuner", "analog"}, Mode::TVSetup, "bob", "analog", QString()},
        {{"-pemko"}, Mode::Invalid, "", "", invalid},
        {{"alice"}, Mode::Invalid, "", "", invalid},
        {{"-x", "alice"}, Mode::Invalid, "", "", invalid},
        {{"-tv", "alice", "-tuner", "foo"}, Mode::Invalid, "", "", invalid},
        {{"-tv", "alice", "-x", "digital"}, Mode::Invalid, "", "", invalid},
        {{"-tv", "alice", "-tuner"}, Mode::Invalid, "", "", SetupWizardCommandLine::usage()},
        {{"-tv", "alice", "-tuner", "digital", "more"}, Mode::Invalid, "", "", SetupWizardCommandLine::usage()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const SetupWizardCommandLine line = SetupWizardCommandLine::parse(c.arguments);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.login, QString::fromLatin1(c.login));
        EXPECT_EQ(line.tunerType, QString::fromLatin1(c.tuner));
        EXPECT_EQ(line.error, c.error);
    }
    // Only the beginning is compared, which leaves the rest of the usage text free to change.
    EXPECT_TRUE(SetupWizardCommandLine::usage().startsWith(
        QStringLiteral("Usage:\nSetupWizard (no arguments) : launches the whole setup wizard\nSetupWizard -tv <login> ")));
}

TEST(RedirectPage, LoginIsEncodedEverywhereAndOnlyWebAddressesPass)
{
    const QString portal = QStringLiteral("https://portal.example/first?u={LOGIN}");
    // The space becomes %20, the ampersand %26 and the quote %22. A bare ampersand would end the
    // value of u and start another parameter.
    EXPECT_EQ(RedirectPage::portalUrl(portal, QStringLiteral("a b&\"c")), QStringLiteral("https://portal.example/first?u=a%20b%26%22c"));
    // Every placeholder is replaced, in the path as well as in the query.
    EXPECT_EQ(RedirectPage::portalUrl(QStringLiteral("http://p.example/{LOGIN}/x?again={LOGIN}"), QStringLiteral("<x>")),
              QStringLiteral("http://p.example/%3Cx%3E/x?again=%3Cx%3E"));
    // An empty result stands for a refusal. The rows cover an empty setting, schemes other than
    // http and https, a web address without a host, and text that is no address.
    for (const char* refused : {"", "javascript:alert(1)//{LOGIN}", "file:///etc/passwd?{LOGIN}", "ftp://p.example/{LOGIN}",
                                "https:///nohost/{LOGIN}", "not a url {LOGIN}"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(RedirectPage::portalUrl(QString::fromLatin1(refused), QStringLiteral("alice")).isEmpty());
    }
    // A portal address that carries its own quote or angle bracket still
    // stays inside the attribute.
    const QString html = RedirectPage::html(QStringLiteral("https://p.example/?a=1&b=\"><script>"));
    // Escaping for the attribute is a second layer after the login's percent-encoding: here the
    // address itself holds the ampersand, quote and brackets. A browser turns &amp; back into &
    // before it follows the address.
    EXPECT_NE(html.indexOf(QStringLiteral("content=\"0;url=https://p.example/?a=1&amp;b=&quot;&gt;&lt;script&gt;\"")), -1);
    EXPECT_EQ(html.indexOf(QStringLiteral("<script")), -1);
}

// Runs a tool and returns its standard output and error as one text, so a complaint on either
// channel is seen. The code is -1 when the tool has not finished in ten seconds, and also when it
// could not be started.
QString run(const QString& program, const QStringList& arguments, int& exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        exitCode = -1;
        return QStringLiteral("did not finish");
    }
    exitCode = process.exitCode();
    return QString::fromUtf8(process.readAll());
}

TEST(RedirectPage, PortalPageOfANewAccountIsValidHtmlForItsOwnerOnly)
{
    TempRoot root;
    OpenedUrls opened;
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"firstimeurl",
                                        L"https://portal.example/first?u={LOGIN}");
    const QString path = SetupWizardController::redirectPagePath();
    // Fatal, because the next block writes to this path and must not do so outside the temporary
    // root.
    ASSERT_TRUE(path.startsWith(QString::fromStdString(root.path())));
    // An older page open to everyone is replaced and closed to others.
    {
        // The inner scope closes the file before the controller writes its own. The long body
        // would show up behind the closing tag if the old content were written over without being
        // cut off.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
        // This is mode 604. Opening an existing file for writing keeps its mode, so the 600
        // expected below comes about only if the page is replaced or its permissions are set.
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    ASSERT_TRUE(SetupWizardController::redirectToPortal(L"a b&\"c"));

    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(path));
    int code = 0;
    const QString lint = run(QStringLiteral("xmllint"), {QStringLiteral("--html"), QStringLiteral("--noout"), path}, code);
    EXPECT_EQ(code, 0) << lint.toStdString();
    EXPECT_TRUE(lint.trimmed().isEmpty()) << lint.toStdString();
    EXPECT_EQ(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path}, code).trimmed(), QStringLiteral("600"));
    QFile page(path);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    // The group ends at the first quote, so an unescaped one in the address would cut it short and
    // fail the comparison. The encoded login holds nothing that needs HTML escaping, so the text
    // matches the address as it is.
    const QRegularExpression refresh(QStringLiteral("<META http-equiv=\"REFRESH\" content=\"0;url=([^\"]*)\">"));
    const auto match = refresh.match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    EXPECT_EQ(match.captured(1), QStringLiteral("https://portal.example/first?u=a%20b%26%22c"));
    EXPECT_TRUE(text.endsWith(QStringLiteral("</HTML>")));
}

TEST(RedirectPage, NoPortalAddressMeansNoPage)
{
    // Null stands for a setting that was never written. The cast gives the list one element type,
    // which null and the string literals would not settle on by themselves.
    for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L"", L"ftp://portal.example/{LOGIN}"}) {
        // Everything is made anew for each value, so no setting, page or log line from the round
        // before can decide the result.
        TempRoot root;
        OpenedUrls opened;
        LogCapture log;
        if (value)
            CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"firstimeurl", value);
        EXPECT_FALSE(SetupWizardController::redirectToPortal(L"alice"));
        EXPECT_FALSE(QFile::exists(SetupWizardController::redirectPagePath()));
        EXPECT_TRUE(opened.urls.isEmpty());
        const std::string lines = log.text();
        EXPECT_NE(lines.find("[ERROR]"), std::string::npos) << lines;
        // The exact text is asked for only when the setting is unset or empty; for the refused ftp
        // address any error line will do. The null test comes first, so the pointer is not read
        // when there is no value.
        if (!value || !*value) {
            EXPECT_NE(lines.find("[WizardController::redirectToNimbo] error reading firsttimeurl registry. Redirection file won't be created"),
                      std::string::npos);
        }
    }
}

TEST(ApplicationMessageHandlerXvfb, EveryMessageRestoresAndRaisesTheShownWizard)
{
    ApplicationMessageHandler messages;
    messages.processMessage(QStringLiteral("ACTIVATE")); // none shown: nothing to do
    for (const char* message : {"ACTIVATE", "PEMKO_PLUGGED"}) {
        SCOPED_TRACE(message);
        FinalSetupWizard wizard;
        QWidget other;
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        messages.setActivationWindow(&wizard);
        wizard.showMinimized();
        other.show();
        other.activateWindow();
        // Waits until the other window really has the focus. Otherwise the wizard could still
        // count as active and the check below would pass without it having been raised.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        messages.processMessage(QString::fromLatin1(message));
        EXPECT_TRUE(QTest::qWaitForWindowActive(&wizard));
        EXPECT_FALSE(wizard.isMinimized());
    }
    // The last wizard was destroyed at the end of its round without the test telling the handler,
    // which therefore must have dropped the pointer by itself.
    EXPECT_EQ(messages.activationWindow(), nullptr) << "a closed wizard is not raised";
}

} // namespace

