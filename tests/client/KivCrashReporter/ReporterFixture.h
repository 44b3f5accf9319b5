#pragma once
// The reporter's tests: a fresh root with an installation folder whose
// KivLauncher is a stub recording its arguments, a certificate made by
// openssl for 127.0.0.1 trusted by this process only, the collector stand-in
// (collector_standin.py) and a watcher that answers message boxes.

#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <QMessageBox>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// Closes every message box that comes up and keeps what it said.
class BoxWatcher {
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title, text, detail;
        Qt::TextFormat format;
    };
    BoxWatcher();
    std::vector<Box> boxes;

private:
    QTimer m_timer;
};

class ReporterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts the collector stand-in with its files in root/collector.
    void startCollector();
    /// The collector's address as the reporter's setting holds it.
    std::string collectorUrl() const;
    void setCollectorFile(const std::string& name, const std::string& content) const;
    std::string collectorFile(const std::string& name) const;
    /// A dump file with bytes that a text-minded parser would trip over.
    std::string makeDump(const std::string& name) const;
    static std::string dumpBytes();
    /// The arguments the launcher stub got, one per line; waits up to 5 s
    /// when expected is true, 300 ms otherwise.
    std::string launcherArgs(bool expected) const;

    TempRoot m_root;
    LogCapture m_log;
    std::string m_cert, m_key;
    std::unique_ptr<StandInServer> m_collector;
    QSslConfiguration m_saved;
    bool m_trusted{false};
};
