#include "ReporterFixture.h"

#include "CiSkip.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <QApplication>
#include <QSslSocket>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

// Polls because a message box holds up the code that opened it. The timer still fires inside the
// box's own event loop and can close it from there.
BoxWatcher::BoxWatcher()
{
    m_timer.setInterval(30);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            // Everything is copied before done(), after which the code that opened the box
            // continues and may destroy it.
            boxes.push_back({box->icon(), box->windowTitle(), box->text(), box->detailedText(), box->textFormat()});
            box->done(QMessageBox::Ok);
        }
    });
    m_timer.start();
}

void ReporterTest::SetUp()
{
    const std::string bin = m_root.path() + "/install/bin";
    std::filesystem::create_directories(bin);
    // The braces put the whole loop behind one redirection. It appends, so a second call adds to
    // the first one's lines.
    std::ofstream(bin + "/KivLauncher") << "#!/bin/sh\n{ for a in \"$@\"; do echo \"$a\"; done; } >> '"
                                        << m_root.path() << "/launcher.args'\n";
    chmod((bin + "/KivLauncher").c_str(), 0755);
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                                    kiv::platform::utf8ToWide(m_root.path() + "/install/")));
}

void ReporterTest::TearDown()
{
    // Without a started collector m_saved was never filled, and installing it would replace the
    // real default.
    if (m_trusted)
        QSslConfiguration::setDefaultConfiguration(m_saved);
}

void ReporterTest::startCollector()
{
    if (!QSslSocket::supportsSsl())
        KIV_SKIP_OR_FAIL("Qt has no TLS back end here");
    m_cert = m_root.path() + "/cert.pem";
    m_key = m_root.path() + "/key.pem";
    // The certificate names the IP address as an alternative name, because the client compares the
    // certificate with the host in the URL.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" + m_key + "' -out '" + m_cert +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    std::filesystem::create_directories(m_root.path() + "/collector");
    m_collector = std::make_unique<StandInServer>(m_root.path() + "/collector", m_cert, m_key);
    ASSERT_TRUE(m_collector->ok()) << "the collector stand-in did not start";
    // Saved before the certificate is added, so the copy can both restore the default and serve as
    // the untrusting setup.
    m_saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = m_saved;
    trusting.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(m_cert)));
    QSslConfiguration::setDefaultConfiguration(trusting);
    m_trusted = true;
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"crashreport.url",
                                                    kiv::platform::utf8ToWide(collectorUrl())));
}

std::string ReporterTest::collectorUrl() const { return m_collector->url("/submit"); }

void ReporterTest::setCollectorFile(const std::string& name, const std::string& content) const
{
    std::ofstream(m_root.path() + "/collector/" + name, std::ios::binary) << content;
}

std::string ReporterTest::collectorFile(const std::string& name) const
{
    return readFileBytes(m_root.path() + "/collector/" + name);
}

std::string ReporterTest::dumpBytes()
{
    // The length comes from sizeof, less the terminator, so the bytes behind the embedded NUL are
    // kept.
    static const char kStart[] = "signal: 11\r\n--\r\n\0\xff\xfe\n\r\n-----------------------------\r\n";
    std::string bytes(kStart, sizeof kStart - 1);
    // Steps of 7 visit all 256 byte values before they repeat, and 3000 steps go round more than
    // eleven times.
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>(i * 7);
    return bytes;
}

std::string ReporterTest::makeDump(const std::string& name) const
{
    const std::string path = m_root.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << dumpBytes();
    return path;
}

std::string ReporterTest::launcherArgs(bool expected) const
{
    // The deadline matters while the file is empty; the first content ends the wait at once. An
    // expected silence costs the full 300 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(expected ? 5000 : 300);
    const std::string path = m_root.path() + "/launcher.args";
    while (readFileBytes(path).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return readFileBytes(path);
}
