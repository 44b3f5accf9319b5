/*
 * Puts the clean-up's questions and notices into modal Qt boxes and feeds its log into a window.
 * showWindow connects the log to the window through a listener; from then on each text the log
 * hands over is drawn at once. The window belongs to this object and also becomes the parent of
 * the final box.
 */
#include "MessageBoxDialogs.h"

#include "CleanerLog.h"
#include "CleanerWindow.h"

#include <QApplication>
#include <QMessageBox>

const char* const MessageBoxDialogs::kTitle = "Kiv Cleanup Utility";
const char* const MessageBoxDialogs::kConfirmText =
    "Warning: It is strongly recommended that you uninstall Kiv from the Add/Remove Programs feature of your "
    "Control Panel.\nOnly use this uninstallation program if your Kiv installation failed and Kiv is not in the list "
    "of programs in the Add/Remove Programs section.\n\nDo you want to completely remove Kiv from your system?\n";

// The constructor and destructor are defined here because the unique_ptr member needs the complete
// CleanerWindow, which the header only declares.
MessageBoxDialogs::MessageBoxDialogs() = default;
MessageBoxDialogs::~MessageBoxDialogs() = default;

void MessageBoxDialogs::notPermitted()
{
    QMessageBox::warning(nullptr, QString::fromUtf8(kTitle),
                         QStringLiteral("You need to be an Administrator to run this utility."));
}

bool MessageBoxDialogs::confirm()
{
    const auto answer =
        QMessageBox::warning(nullptr, QString::fromUtf8(kTitle), QString::fromUtf8(kConfirmText),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    // No is the default button, and Cancel or closing the box also counts as a refusal.
    return answer == QMessageBox::Yes;
}

void MessageBoxDialogs::showWindow(CleanerLog& log)
{
    m_window = std::make_unique<CleanerWindow>();
    CleanerWindow* window = m_window.get();
    // The listener holds a bare pointer to the window, so this object must stay alive for as long
    // as the log may call it.
    log.setListener([window](const std::string& pane) {
        window->setLog(QString::fromUtf8(pane.data(), static_cast<int>(pane.size())));
        // The clean-up runs on the only thread; this keeps the pane drawn meanwhile.
        QApplication::processEvents();
    });
    window->show();
}

void MessageBoxDialogs::finished()
{
    QMessageBox::information(m_window.get(), QString::fromUtf8(kTitle),
                             QStringLiteral("Kiv has been completely removed from your system"));
}
