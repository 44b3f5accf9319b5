// The launcher's wrong-password flow off screen against the web service's
// stand-in (web_standin.py, HTTPS on 127.0.0.1, trusted by this process): a
// refused password shows its box and the dialog again, the accepted one is
// checked with the typed text, and Cancel ends the flow without a check.

#include "kiv/launcher/app/KivLauncher.h"
#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/WrongPassword.h"

#include "kiv/foundation/CRegistry.h"

#include "CiSkip.h"
#include "GuiTestSupport.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QGuiApplication>
#include <QWindow>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// SetUp leaves a running web service whose port is in the registry and whose certificate this
// process accepts, so each test builds its launcher afterwards. The tests drive modal dialogs from
// timers, because showInvalidPasswordMsg returns when the flow has ended and its event loop is
// what lets the timers fire.
class WrongPasswordFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
        GUIApplication::instance();
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"tessaro.pemkolistener.enabled", L"false");
        const std::string cert = root.path() + "/cert.pem", key = root.path() + "/key.pem";
        // The certificate is self-signed, so it can later be added as its own authority. The
        // launcher connects by address, hence the IP entry in subjectAltName, and -nodes leaves
        // the key readable without a passphrase.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                    "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string folder = root.path() + "/web";
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server starts.
        std::ofstream(folder + "/accounts.json") << R"({"Anna": {"password": "Secret-Pw-1", "active": true, "emails": []}})";
        m_log = folder + "/requests.log";
        ASSERT_TRUE(m_web.start({"/usr/bin/python3", KIV_WEB_STANDIN, m_log, cert, key}, true));
        std::string line;
        pollfd p{m_web.outFd(), POLLIN, 0};
        // A read may return part of the line, so pieces are joined until the newline. The 5000 ms
        // apply to each wait, not to the whole loop. On a timeout or end of output the loop stops,
        // and text without a leading number becomes port 0, which the assertion below rejects.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            char c[64];
            const ssize_t n = ::read(m_web.outFd(), c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        const int port = std::atoi(line.c_str());
        ASSERT_GT(port, 0);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver",
                                            L"127.0.0.1:" + std::to_wstring(port));
        // The default configuration holds for the whole process, so it is kept for TearDown. The
        // copy adds one authority to those already there.
        m_saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(cert)));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_saved); }

    /// Answers each dialog in turn: a password to type and OK, or empty: Cancel.
    void answerDialogs(std::deque<QString> answers)
    {
        // Call this before the flow starts. Give one answer for each dialog expected: once the
        // queue is empty, a further dialog is left open.
        m_answers = std::move(answers);
        m_driver.setInterval(20);
        QObject::connect(&m_driver, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<WrongPassword*>(widget);
                if (!dialog || !dialog->isVisible() || m_answers.empty())
                    continue;
                const QString answer = m_answers.front();
                // Taken off before the dialog closes, so each answer serves one dialog; the
                // counter therefore counts answers given.
                m_answers.pop_front();
                ++dialogs;
                // A null QString counts as empty too, so an empty password cannot be typed through
                // this helper.
                if (answer.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->password->setText(answer);
                    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
                }
            }
        });
        m_driver.start();
    }

    std::string webLog() const { return readFileBytes(m_log); }

    // Declared first and so destroyed last: the server object goes before the folder with its log,
    // certificate and key.
    TempRoot root;
    int dialogs{0};

private:
    std::string m_log;
    ServerProcess m_web;
    QSslConfiguration m_saved;
    QTimer m_driver;
    std::deque<QString> m_answers;
};

TEST_F(WrongPasswordFlow, RefusedPasswordAsksAgainUntilTheServiceTakesIt)
{
    KivLauncher launcher(false, false);
    BoxWatcher boxes;
    answerDialogs({QStringLiteral("wrong-one"), QStringLiteral("Secret-Pw-1")});
    launcher.showInvalidPasswordMsg(QStringLiteral("Anna"));
    EXPECT_EQ(dialogs, 2);
    // At least one, not exactly one: the box about storing the password may already be there or
    // may come later, which the wait below covers.
    ASSERT_GE(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, QStringLiteral("Invalid password"));
    // Both checks went out with what was typed.
    const std::string log = webLog();
    EXPECT_NE(log.find("password: wrong-one"), std::string::npos) << log;
    EXPECT_NE(log.find("password: Secret-Pw-1"), std::string::npos) << log;
    // No media library on the bus here: storing the password fails visibly.
    ASSERT_TRUE(boxes.waitFor(2, 5000));
    EXPECT_EQ(boxes.seen()[1].text, QStringLiteral("Unexpected error"));
}

TEST_F(WrongPasswordFlow, CancelEndsWithoutACheck)
{
    KivLauncher launcher(false, false);
    BoxWatcher boxes;
    // One empty answer, not an empty list, which would leave the dialog open.
    answerDialogs({QString()});
    launcher.showInvalidPasswordMsg(QStringLiteral("Anna"));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxes.seen().empty());
    // The whole log must be empty, so a request of any logged kind fails this, not just a password
    // check.
    EXPECT_EQ(webLog(), "");
}

// On a real X display (ctest kivlauncher_app_wrong_password_xvfb): keys typed
// with xdotool reach the password check, and the login field takes none.
TEST_F(WrongPasswordFlow, XvfbTypedPasswordIsCheckedAndTheLoginTakesNoInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (ctest kivlauncher_app_wrong_password_xvfb)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("xdotool is not installed");
    KivLauncher launcher(false, false);
    BoxWatcher boxes;
    const std::string geometry = root.path() + "/fields.txt";
    bool written = false;
    QStringList loginTexts;
    QTimer probe;
    probe.setInterval(20);
    // Each tick samples the login text, while the field positions are written once, when the
    // window is exposed and can take input.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<WrongPassword*>(widget);
            if (!dialog || !dialog->isVisible() || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                continue;
            loginTexts << dialog->login->text();
            if (written)
                continue;
            // Both points are relative to the dialog, not to the screen.
            const QPoint l = dialog->login->mapTo(dialog, dialog->login->rect().center());
            const QPoint p = dialog->password->mapTo(dialog, dialog->password->rect().center());
            std::ofstream(geometry) << l.x() << ' ' << l.y() << ' ' << p.x() << ' ' << p.y() << '\n';
            written = true;
        }
    });
    probe.start();
    int driverResult = -1;
    // std::system blocks until the script ends, while this thread has to run the dialog's event
    // loop. The plain int is safe to read after join.
    std::thread driver([&] {
        const std::string command = std::string("sh '") + KIV_WRONG_PASSWORD_KEYS + "' '" + geometry + "' Secret-Pw-1";
        driverResult = std::system(command.c_str());
    });
    launcher.showInvalidPasswordMsg(QStringLiteral("Anna"));
    driver.join();
    probe.stop();
    EXPECT_EQ(driverResult, 0);
    const std::string log = webLog();
    EXPECT_NE(log.find("password: Secret-Pw-1"), std::string::npos) << log;
    EXPECT_EQ(log.find("zz"), std::string::npos) << log;
    // With no samples the filter below would find nothing and pass without proof, and last() needs
    // an element.
    ASSERT_FALSE(loginTexts.isEmpty());
    EXPECT_EQ(loginTexts.filter(QStringLiteral("zz")).size(), 0) << "the login field took typed keys";
    EXPECT_EQ(loginTexts.last(), QStringLiteral("Anna"));
    // No media library on the bus here: storing the password fails visibly.
    EXPECT_TRUE(boxes.waitFor(1, 5000));
}

} // namespace
