#include "kiv/controlpanel/KScreenNavigator.h"

#include "kiv/controlpanel/KContent.h"
#include "kiv/foundation/CBBLog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

std::wstring nameOf(const KContent* screen)
{
    return screen ? screen->getName().toStdWString() : std::wstring();
}

} // namespace

KScreenNavigator* KScreenNavigator::instance()
{
    static KScreenNavigator* navigator = new KScreenNavigator();
    return navigator;
}

KScreenNavigator::KScreenNavigator(QObject* parent) : QObject(parent) {}

KScreenNavigator::~KScreenNavigator() = default;

void KScreenNavigator::setTitleBar(QWidget* titleBar)
{
    m_titleBar = titleBar;
}

void KScreenNavigator::setContainer(QWidget* container)
{
    m_container = container;
    delete m_containerLayout;
    m_containerLayout = new QVBoxLayout(container);
    m_containerLayout->setContentsMargins(0, 0, 0, 0);
    m_containerLayout->setSpacing(0);
}

void KScreenNavigator::setBackButton(QWidget* backButton)
{
    m_backButton = backButton;
    if (backButton)
        connect(backButton, SIGNAL(clicked()), this, SLOT(pGoBackRequested()));
}

void KScreenNavigator::setTitleLabel(QLabel* titleLabel)
{
    m_titleLabel = titleLabel;
}

void KScreenNavigator::moveBackConnection(KContent* from, KContent* to)
{
    if (from)
        disconnect(this, &KScreenNavigator::goBackRequested, from, &KContent::leavePage);
    if (to)
        connect(this, &KScreenNavigator::goBackRequested, to, &KContent::leavePage, Qt::UniqueConnection);
}

void KScreenNavigator::loadNextScreen(KContent* newScreen, bool updateController, bool commitChanges)
{
    if (!newScreen)
        return;
    if (!m_stack.isEmpty()) {
        KContent* top = m_stack.last();
        logDebug(L"[KScreenNavigator::loadNextScreen] Leaving screen %ls for screen %ls", nameOf(top).c_str(),
                 nameOf(newScreen).c_str());
        logDebug(L"[KScreenNavigator::loadNextScreen] Committing changes in screen %ls", nameOf(top).c_str());
        if (commitChanges && !top->commitChanges()) {
            logInfo(L"[KScreenNavigator::loadNextScreen] Loading of screen %ls canceled, commit results returned false...",
                    nameOf(newScreen).c_str());
            return;
        }
        m_leftScreen = top;
    } else {
        m_leftScreen = nullptr;
    }
    m_stack.push_back(newScreen);
    showScreen(newScreen);
    moveBackConnection(m_leftScreen, newScreen);
    logDebug(L"[KScreenNavigator::loadNextScreen]Updating screen %ls", nameOf(newScreen).c_str());
    if (updateController)
        newScreen->updateController();
}

void KScreenNavigator::loadNextScreen(KContent* newScreen, bool updateController)
{
    loadNextScreen(newScreen, updateController, true);
}

void KScreenNavigator::loadNextScreen(KContent* newScreen)
{
    loadNextScreen(newScreen, true, true);
}

void KScreenNavigator::loadPreviousScreen()
{
    if (m_stack.size() <= 1) {
        m_leftScreen = nullptr;
        return;
    }
    m_leftScreen = m_stack.takeLast();
    KContent* top = m_stack.last();
    logDebug(L"[KScreenNavigator::loadPreviousScreen] Going back to screen %ls", nameOf(top).c_str());
    top->updateController();
    showScreen(top);
    moveBackConnection(m_leftScreen, top);
}

void KScreenNavigator::loadPreviousScreenWithIntermediate(KContent* newPreviousScreen)
{
    if (m_stack.size() <= 1 || !newPreviousScreen) {
        m_leftScreen = nullptr;
        return;
    }
    m_leftScreen = m_stack.last();
    logDebug(L"[KScreenNavigator::loadPreviousScreen] Going back to screen  %ls", nameOf(newPreviousScreen).c_str());
    m_stack.removeLast();
    m_stack.push_back(newPreviousScreen);
    showScreen(newPreviousScreen);
    logDebug(L"[KScreenNavigator::loadPreviousScreen] Updating the new loaded screen...");
    newPreviousScreen->updateController();
    moveBackConnection(m_leftScreen, newPreviousScreen);
}

void KScreenNavigator::pGoBackRequested()
{
    emit goBackRequested();
}

bool KScreenNavigator::quitApplication()
{
    logDebug(L"[KScreenNavigator::quitApplication] Quitting application...");
    if (m_stack.isEmpty())
        return true;
    KContent* top = m_stack.last();
    if (top->onQuitApplication())
        return true;
    logInfo(L"[KScreenNavigator::quitApplication] Quitting canceled: onQuitApplication of screen %ls returned false",
            nameOf(top).c_str());
    return false;
}

void KScreenNavigator::showScreen(KContent* screen)
{
    if (m_backButton)
        m_backButton->setVisible(m_stack.size() > 1);
    if (m_titleLabel)
        m_titleLabel->setText(screen->getName());
    if (m_leftScreen && m_leftScreen != screen && m_containerLayout) {
        m_containerLayout->removeWidget(m_leftScreen);
        m_leftScreen->setParent(nullptr);
    }
    if (m_containerLayout) {
        m_containerLayout->addWidget(screen);
        // A screen taken out of the container earlier was hidden by losing its parent.
        screen->show();
    }
    if (m_container)
        m_container->update();
}

void KScreenNavigator::setTitle(const QString& title)
{
    if (m_titleLabel)
        m_titleLabel->setText(title);
}

void KScreenNavigator::showTitleBar()
{
    if (m_titleBar)
        m_titleBar->show();
}

void KScreenNavigator::hideTitleBar()
{
    if (m_titleBar)
        m_titleBar->hide();
}

void KScreenNavigator::enableBackButton()
{
    if (m_backButton)
        m_backButton->setEnabled(true);
}

void KScreenNavigator::disableBackButton()
{
    if (m_backButton)
        m_backButton->setEnabled(false);
}
