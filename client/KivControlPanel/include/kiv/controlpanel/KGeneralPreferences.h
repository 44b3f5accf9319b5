#pragma once
// The "General Preferences" page: automatic updates, start with the session,
// running while nobody is logged in, debug logs and the file browser of
// remote clients. Three are stored when the page is committed; running while
// logged out and debug logs act at once, as each has side effects (a system
// service, a restart of the whole system).

#include "kiv/controlpanel/KContent.h"

class QCheckBox;
class QLabel;

class KGeneralPreferences : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KGeneralPreferences* instance();
    KGeneralPreferences();

    void updateController() override;
    /// Stores those of file browsing, automatic updates and auto start that
    /// differ from what the page showed, each on its own; always true, so the
    /// page can be left.
    bool commitChanges() override;

public slots:
    void slot_toggleAutoLogon();
    void slot_toggleDebugMode();
    /// Nothing connects to it; it stays a slot of the page's meta-object,
    /// in its place, as reached by name.
    void slot_toggleLeopardStyle();

private:
    void setupForm();

    QCheckBox* m_autoUpdates{nullptr};
    QCheckBox* m_windowsStart{nullptr};
    QCheckBox* m_windowLoggin{nullptr};
    QCheckBox* m_leopardIcons{nullptr};
    QLabel* m_leopardLabel{nullptr};
    QCheckBox* m_debugLogs{nullptr};
    QCheckBox* m_fileBrowsing{nullptr};
    /// The committed settings as the page last showed or stored them.
    struct Shown {
        bool fileBrowsing{false};
        bool autoUpdates{false};
        bool autoStart{false};
    } m_shown;
};
