#pragma once
// The modal screen of a channel scan: the tuner's live picture, a progress
// bar and the channels found so far, fed by the scan callbacks' queued
// signals. It goes away only when the scan ends (or could not start); the
// user's cancel asks first and then waits for the scan's last result.

#include "kiv/setupwizard/Channel.h"

#include <QDialog>

#include <string>

class QLabel;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class ScanPreview;
class TVManager;
class VekServicesManager;

class ChannelsScanScreen : public QDialog {
    Q_OBJECT

public:
    /// tv starts and stops the scan, services delivers its callbacks and
    /// preview shows the tuner; all must outlive the screen.
    ChannelsScanScreen(const TVManager& tv, VekServicesManager& services, ScanPreview& preview,
                       QWidget* parent = nullptr);

    /// Shows the screen, opens the preview, starts the scan and returns when
    /// the screen is hidden again: true when the scan ran, false when the
    /// preview or the scan could not be started.
    bool openAndStartAutoScan(const std::wstring& tunerPath);

    QTableWidget* channelsTable() const { return m_channelsTableWidget; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* stopAutoScanButton() const { return m_stopAutoScanButton; }

signals:
    void canceledScan();

public slots:
    void onScanUpdate(int currentChannelIndex, int totalChannels, Channel newChannel);
    void onScanComplete();

private slots:
    void stopAutoScan();
    void clearScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void setBusy(bool busy);

    // True while the scan is being started or stopped: a close is ignored then.
    bool m_starting{false};
    std::wstring m_tunerPath;
    const TVManager& m_tv;
    VekServicesManager& m_services;
    ScanPreview& m_preview;

    QLabel* m_titleLabel{nullptr};
    QLabel* m_messageLabel{nullptr};
    QGroupBox* m_groupBox{nullptr};
    QVBoxLayout* m_previewLayout{nullptr};
    QTableWidget* m_channelsTableWidget{nullptr};
    QProgressBar* m_progressBar{nullptr};
    QPushButton* m_stopAutoScanButton{nullptr};
};
