#pragma once
// The TV set-up wizard's last page for a tuner (page 3 digital, page 9
// analog): the channels the TV-guide module knows for the tuner's media type,
// each with its check box (whether it goes into the TV guide), a live
// preview on double-click, and the automatic scan that measures the signal
// and adds the channels it finds. In the United States the list is read only
// once the guide download is complete, behind a progress dialog that the
// status thread feeds. Next hands the checked channels back to the module
// and adds them to the media library.

#include "kiv/setupwizard/Channel.h"

#include "kiv/launcher/TVChannel.h"

#include <QWizardPage>

#include <memory>
#include <string>
#include <vector>

class ChannelsScanScreen;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressDialog;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class TVGuideDownloadStatusUpdateThread;
class TVManager;
class TVChannelLibrary;
class TVPreviewWidget;
class VekServicesManager;
struct TunerInfo;

class TVSetupWizardChannelsListingPage : public QWizardPage {
    Q_OBJECT

public:
    /// Everything is borrowed; scanServices and scanScreen may be null (no
    /// scan then). isUnitedStates is 1 in the United States, else 0.
    TVSetupWizardChannelsListingPage(TVManager* tvManager, VekServicesManager* scanServices, ChannelsScanScreen* scanScreen,
                                     int isUnitedStates, const TunerInfo* tuner, const std::wstring& login,
                                     bool channelsOnly, QWidget* parent = nullptr);
    /// Stops the status thread and waits for it (at most one poll), since it
    /// reads the page's media type.
    ~TVSetupWizardChannelsListingPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    /// False while the page works (reading, previewing): the wizard does not close then.
    bool isComplete() const override { return !m_busy; }

    /// Locks the table, Back, Restart and Auto Scan while busy, with the wait cursor.
    void setBusy(bool busy);
    /// The TV-guide module's media type of the tuner's channels.
    const CStdString& mediaType() const { return m_mediaType; }
    /// Where Next adds the checked channels as media; borrowed, may be null
    /// (the guide alone gets them then).
    void setChannelLibrary(const TVChannelLibrary* library) { m_library = library; }
    /// Whether row's channel goes into the guide.
    bool isRowChecked(int row) const;
    /// The channel behind row; null past the end.
    const TVChannel* rowChannel(int row) const;

    QTableWidget* channelsTableWidget() const { return m_table; }
    QCheckBox* selectAllCheckBox() const { return m_selectAll; }
    QPushButton* testChannelsButton() const { return m_scanButton; }
    QLabel* previewLabel() const { return m_previewLabel; }
    TVPreviewWidget* tvPreviewWidget() const { return m_preview; }
    QProgressDialog* progressDialog() const { return m_progress.get(); }
    TVGuideDownloadStatusUpdateThread* statusThread() const { return m_statusThread.get(); }

    /// Channels without a major number last, then by major, then by minor.
    static bool lessByChannelNumber(const TVChannel& a, const TVChannel& b);

signals:
    void startInit();

public slots:
    void ignoreNextScanResult();
    void onScanComplete(const CStdString& tunerPath, ChannelHash scannedChannel);
    /// A scan that could not run: its reason in a message box.
    void onScanFailed(const CStdString& tunerPath, const QString& reason);
    void stopPreview();

private slots:
    void openScanWindow();
    void updateItemUserData(QTableWidgetItem* item);
    void startPreviewForChannel(QTableWidgetItem* item);
    void startInitialization();
    void finishInitialization();
    void updateProgressDialog(int status);
    void cancelProgressDialogAndFinishInitialization();
    void selectAll(int state);

private:
    void buildForm();
    void buildProgressDialog();
    void clearTable();
    void insertChannelsInTable();
    void insertChannelRow(TVChannel* channel, bool checked, int row);
    bool isAnalog() const;
    bool scanDisabledBySetTopBox() const;

    TVManager* m_tvManager{nullptr};
    VekServicesManager* m_scanServices{nullptr};
    ChannelsScanScreen* m_scanScreen{nullptr};
    int m_isUnitedStates{0};
    const TunerInfo* m_tuner{nullptr};
    std::wstring m_login;
    bool m_channelsOnly{false};
    const TVChannelLibrary* m_library{nullptr};
    CStdString m_mediaType;
    bool m_busy{false};
    bool m_ignoreNextScanResult{false};
    /// True while the progress dialog waits for the guide download.
    bool m_waitingForGuide{false};
    /// Owned records; the table's name items point into them, so the list
    /// changes only together with a refill of the table.
    std::vector<std::unique_ptr<TVChannel>> m_channels;

    QGroupBox* m_groupBox{nullptr};
    QCheckBox* m_selectAll{nullptr};
    QTableWidget* m_table{nullptr};
    TVPreviewWidget* m_preview{nullptr};
    QLabel* m_previewLabel{nullptr};
    QPushButton* m_scanButton{nullptr};
    QLabel* m_hintLabel{nullptr};
    std::unique_ptr<QProgressDialog> m_progress;
    std::unique_ptr<TVGuideDownloadStatusUpdateThread> m_statusThread;
};
