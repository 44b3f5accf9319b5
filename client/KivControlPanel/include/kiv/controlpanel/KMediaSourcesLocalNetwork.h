#pragma once
// The "Local/Network Sources" page: the folders the media library indexes,
// per media type, in a simple list and an advanced table over one list, the
// iTunes library and the idle-indexing task. Each edit of the folders or of
// the iTunes box reaches the library at once (for a user being set up, the
// whole list on leaving); leaving after edits runs an indexing pass.

#include "kiv/controlpanel/KContent.h"

#include <memory>
#include <string>

class AreTable;
class MediaSourcesController;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

class KMediaSourcesLocalNetwork : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KMediaSourcesLocalNetwork* instance();
    KMediaSourcesLocalNetwork();
    ~KMediaSourcesLocalNetwork() override;

    /// Switches to setting up the sources of a user just created; the page
    /// owns the login.
    void setNewUserLogin(std::wstring* login);
    void updateController() override;
    /// Stores the sources not stored yet; always true.
    bool commitChanges() override;
    /// Stores the idle-indexing choice when the user changed it.
    void saveRefreshCheckBox();

public slots:
    void leavePage() override;
    bool onQuitApplication() override;
    void slot_refreshLibrary();
    /// Nothing connects to it; it stays a slot of the page's meta-object,
    /// in its place, as reached by name.
    void slot_addURI();

private slots:
    /// Sends the user's edit to the library (not for a user being set up).
    void storeEdits();

private:
    /// Whether leaving must index: edits stored on this visit or pending, or
    /// a user being set up.
    bool needsIndexing() const;
    void setupForm();
    void saveTab();
    bool isNewUser() const { return m_newUserLogin != nullptr; }
    /// Commits and puts the refresh page in this page's place.
    void commitAndRefreshInPlace();

    QLabel* m_description{nullptr};
    QTabWidget* m_tabs{nullptr};
    QPushButton* m_simpleAdd{nullptr};
    QPushButton* m_simpleDelete{nullptr};
    QListWidget* m_simpleList{nullptr};
    QLabel* m_labelURI{nullptr};
    QPushButton* m_addURI{nullptr};
    QPushButton* m_refresh{nullptr};
    QCheckBox* m_iTunes{nullptr};
    AreTable* m_table{nullptr};
    QCheckBox* m_idleBox{nullptr};
    MediaSourcesController* m_controller{nullptr};
    bool m_storedThisVisit{false};
    // The idle box and the tab as last shown or stored.
    bool m_shownIdle{false};
    bool m_shownAdvanced{false};
    std::unique_ptr<std::wstring> m_newUserLogin;
    // The controller reads the login through this pointer.
    std::wstring m_login;
};
