#pragma once
// The stand-alone progress dialog of an indexing pass ("--indexing": the
// user may cancel it) or of the media library's database upgrade
// ("--upgrade": neither Cancel nor a close button). Escape does nothing.

#include <QDialog>

class ControlPanelController;
class IndexingWidget;
class QDialogButtonBox;

class KRefreshLibraryDialog : public QDialog {
    Q_OBJECT
public:
    enum Mode { kUpgrade = 0, kIndexing = 1 };

    /// controller: not owned.
    KRefreshLibraryDialog(QWidget* parent, ControlPanelController* controller, int mode);

    /// Starts the progress display (and, in indexing mode, the indexing);
    /// in upgrade mode also moves the previous version's log-on task.
    void startIndexing();

    IndexingWidget* indexingWidget() const { return m_indexingWidget; }
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

public slots:
    void slot_indexingFinished();
    /// An indexing pass that failed ends the dialog as one that ended, after
    /// telling the user: without it the upgrade dialog could never close.
    void slot_indexingFailed();
    void stopIndexing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void migrateLogonTask() const;

    IndexingWidget* m_indexingWidget{nullptr};
    QDialogButtonBox* m_buttonBox{nullptr};
    ControlPanelController* m_controller{nullptr};
    int m_mode{kIndexing};
};
