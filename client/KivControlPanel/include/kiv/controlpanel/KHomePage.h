#pragma once
// The control panel's menu: a three-by-three grid of icon buttons (the
// desktop theme's icons by their freedesktop names, else those shipped with
// the program), each opening one settings page; its title is the login of the
// user in session.
// Each button takes its page from a provider: the pages built with this
// library are set from the start, the others are handed in by the program
// (setPageProvider); a button without a page is disabled, never a dead end.
#include "kiv/controlpanel/KContent.h"

#include <functional>
#include <map>

class QLabel;
class QPushButton;

class KHomePage : public KContent {
    Q_OBJECT
public:
    /// The pages of the grid.
    enum class Page { General, MediaSources, Webcam, MediaServers, MyProfile, Accounts, TV };
    /// Gives the page to open (the provider prepares it, for example empties
    /// its fields); null takes the page away.
    using Provider = std::function<KContent*()>;

    /// The process-wide home page, created on first use.
    static KHomePage* instance();
    KHomePage();
    void setPageProvider(Page page, Provider provider);
    /// The title from the session user; the remote button stays hidden.
    void updateController() override;
    QPushButton* button(Page page) const { return m_buttons.at(page); }

public slots:
    void slot_loadGeneralPreferences();
    void slot_loadTVSettings();
    void slot_launchIRSettings();
    void slot_loadMediaSourcesSettings();
    void slot_loadMediaServersSettings();
    void slot_loadAccountSettings();
    void slot_loadWebcamSettings();
    void slot_loadMyProfile();

private:
    void setupForm();
    void open(Page page);
    std::map<Page, QPushButton*> m_buttons;
    std::map<Page, Provider> m_providers;
    QPushButton* m_remote{nullptr};
    QLabel* m_remoteLabel{nullptr};
    QPushButton* m_pemkos{nullptr};
    QLabel* m_pemkosLabel{nullptr};
};
