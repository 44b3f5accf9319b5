#include "kiv/controlpanel/KHomePage.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KAccountEditPassword.h"
#include "kiv/controlpanel/KAccounts.h"
#include "kiv/controlpanel/KGeneralPreferences.h"
#include "kiv/controlpanel/KMediaServer.h"
#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KTuners.h"
#include "kiv/controlpanel/KWebcams.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/SessionManager.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct Cell {
    int row, column;
    const char* button;
    const char* label;
    /// The freedesktop name of the tile's icon; null for the two tiles that
    /// never show.
    const char* icon;
};

const char* const kSheet = "#HomePage QPushButton { background: transparent; border: none; border-radius: 8px; }\n"
                           "#HomePage QPushButton:hover { background: rgba(0, 0, 0, 24); }\n"
                           "#HomePage QLabel { font-family: \"Consolas\"; font-weight: bold; color: rgb(50, 50, 50); }\n";
const QSize kIconSize(48, 48);

/// The desktop theme's icon of that name, else the one shipped with the program.
QIcon tileIcon(const char* name)
{
    const QString icon = QLatin1String(name);
    return QIcon::fromTheme(icon, QIcon(QStringLiteral(":/icons/img/icons_home/") + icon + QStringLiteral(".png")));
}

} // namespace

KHomePage* KHomePage::instance()
{
    static KHomePage* page = new KHomePage();
    return page;
}

KHomePage::KHomePage() : KContent(nullptr)
{
    setName(QStringLiteral(" "));
    setupForm();
    m_pemkos->hide();
    m_pemkosLabel->hide();
    connect(m_buttons[Page::General], &QPushButton::clicked, this, &KHomePage::slot_loadGeneralPreferences);
    connect(m_buttons[Page::TV], &QPushButton::clicked, this, &KHomePage::slot_loadTVSettings);
    connect(m_remote, &QPushButton::clicked, this, &KHomePage::slot_launchIRSettings);
    connect(m_buttons[Page::MediaSources], &QPushButton::clicked, this, &KHomePage::slot_loadMediaSourcesSettings);
    connect(m_buttons[Page::MediaServers], &QPushButton::clicked, this, &KHomePage::slot_loadMediaServersSettings);
    connect(m_buttons[Page::Accounts], &QPushButton::clicked, this, &KHomePage::slot_loadAccountSettings);
    connect(m_buttons[Page::Webcam], &QPushButton::clicked, this, &KHomePage::slot_loadWebcamSettings);
    connect(m_buttons[Page::MyProfile], &QPushButton::clicked, this, &KHomePage::slot_loadMyProfile);
    setPageProvider(Page::MediaSources, [] { return KMediaSourcesLocalNetwork::instance(); });
    setPageProvider(Page::Webcam, [] { return KWebcams::instance(); });
    setPageProvider(Page::MediaServers, [] { return KMediaServer::instance(); });
    setPageProvider(Page::TV, [] { return KTuners::instance(); });
    setPageProvider(Page::General, [] { return KGeneralPreferences::instance(); });
    setPageProvider(Page::MyProfile, [] { return KAccountEditPassword::instance(); });
    setPageProvider(Page::Accounts, [] { return KAccounts::instance(); });
}

void KHomePage::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HomePage"));
    resize(434, 419);
    setWindowTitle(QString());
    setAccessibleName(tr("home page"));
    setAccessibleDescription(tr("Access to Kiv settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(12, layout->contentsMargins().top(), 12, layout->contentsMargins().bottom());
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    layout->addLayout(grid);
    layout->addStretch();

    static const Cell cells[] = {
        {0, 0, "button_general", "label_general", "preferences-system"},
        {0, 1, "button_mediaSources", "label_mediaSources", "folder"},
        {0, 2, "button_webcam", "label_webcam", "camera-web"},
        {1, 0, "button_mediaServers", "label_mediaServers", "network-server"},
        {1, 1, "button_myProfile", "label_myProfile", "avatar-default"},
        {1, 2, "button_accounts", "label_accounts", "system-users"},
        {2, 0, "button_TV", "label_TV", "video-display"},
        {2, 1, "button_remote", "label_remote", nullptr},
        {2, 2, "button_pemkos", "label_pemkos", nullptr},
    };
    const QString texts[] = {tr("General"), tr("Media Sources"), tr("Webcam"), tr("Media Servers"), tr("My Profile"),
                             tr("Accounts"), tr("TV"), tr("Remote Controller"), tr("Pemkos")};
    const QString descriptions[] = {tr("Open general settings"),
                                    tr("modify the folders you want Kiv  to access to"),
                                    tr("open webcam settings, add, edit or remove local or IP webcams."),
                                    tr("Edit the settings for media server access with kiv, like with your xbox or ps3"),
                                    tr("edit your profile settings"),
                                    tr("add, remove and edit local kiv accounts"),
                                    tr("edit your tv card settings"),
                                    tr("edit the remote control settings"),
                                    tr("start pemko wizard")};
    const Page pages[] = {Page::General, Page::MediaSources, Page::Webcam, Page::MediaServers, Page::MyProfile,
                          Page::Accounts, Page::TV};
    for (int i = 0; i < 9; ++i) {
        auto* cell = new QVBoxLayout();
        auto* button = new QPushButton(QString(), this);
        button->setObjectName(QLatin1String(cells[i].button));
        button->setAccessibleName(QString());
        button->setAccessibleDescription(descriptions[i]);
        button->setMinimumSize(80, 80);
        button->setCursor(Qt::PointingHandCursor);
        if (cells[i].icon) {
            button->setIcon(tileIcon(cells[i].icon));
            button->setIconSize(kIconSize);
        }
        auto* label = new QLabel(texts[i], this);
        label->setObjectName(QLatin1String(cells[i].label));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        cell->addWidget(button);
        cell->addWidget(label);
        grid->addLayout(cell, cells[i].row, cells[i].column);
        if (i < 7)
            m_buttons[pages[i]] = button;
        else if (i == 7) {
            m_remote = button;
            m_remoteLabel = label;
        } else {
            m_pemkos = button;
            m_pemkosLabel = label;
        }
    }
    m_buttons[Page::General]->setWhatsThis(tr("open general preferences"));
    setStyleSheet(QLatin1String(kSheet));
}

void KHomePage::setPageProvider(Page page, Provider provider)
{
    m_buttons[page]->setEnabled(static_cast<bool>(provider));
    m_providers[page] = std::move(provider);
}

void KHomePage::open(Page page)
{
    const Provider& provider = m_providers[page];
    KContent* target = provider ? provider() : nullptr;
    if (!target || !getNavigator())
        return;
    target->setNavigator(getNavigator());
    target->setController(getController());
    getNavigator()->loadNextScreen(target, true, true);
}

void KHomePage::slot_loadGeneralPreferences() { open(Page::General); }
void KHomePage::slot_loadTVSettings() { open(Page::TV); }
void KHomePage::slot_loadMediaSourcesSettings() { open(Page::MediaSources); }
void KHomePage::slot_loadMediaServersSettings() { open(Page::MediaServers); }
void KHomePage::slot_loadAccountSettings() { open(Page::Accounts); }
void KHomePage::slot_loadWebcamSettings() { open(Page::Webcam); }
void KHomePage::slot_loadMyProfile() { open(Page::MyProfile); }

void KHomePage::slot_launchIRSettings()
{
    if (getController())
        getController()->getKivManager()->launchIRConfig(true);
}

void KHomePage::updateController()
{
    if (getController()) {
        setName(QString::fromStdWString(getController()->getSessionManager()->getLogin()));
        if (getNavigator())
            getNavigator()->setTitle(getName());
    }
    // The button would start the infra-red configuration, and there is no
    // infra-red program on this system, set-top box or not.
    logDebug(L"No infra-red program, hiding remote button");
    m_remote->hide();
    m_remoteLabel->hide();
}
