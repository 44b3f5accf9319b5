#include "kiv/controlpanel/KPasswordField.h"

#include "kiv/platform/Keyboard.h"

#include <QKeyEvent>
#include <QTimer>

namespace {

const QString& warningStyle()
{
    static const QString style = QStringLiteral(
        "QLineEdit { background-image: url(:/KPasswordField/capslock_mac.png); background-repeat: none;"
        " background-position: right; padding-right: 15px; height: 20px; }");
    return style;
}

} // namespace

KPasswordField::KPasswordField(QWidget* parent) : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    connect(this, &KPasswordField::capsLockPressed, this, &KPasswordField::slot_capsLockPressed);
}

bool KPasswordField::isWarningShown() const
{
    return !styleSheet().isEmpty();
}

void KPasswordField::applyCapsLockState()
{
    setStyleSheet(kiv::platform::capsLockState() == kiv::platform::LockState::On ? warningStyle() : QString());
}

void KPasswordField::slot_capsLockPressed()
{
    applyCapsLockState();
}

void KPasswordField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_CapsLock)
        emit capsLockPressed();
    QLineEdit::keyPressEvent(event);
}

void KPasswordField::focusInEvent(QFocusEvent* event)
{
    applyCapsLockState();
    // The light may change only after the key event that moved the focus.
    QTimer::singleShot(0, this, &KPasswordField::slot_capsLockPressed);
    QLineEdit::focusInEvent(event);
}

void KPasswordField::focusOutEvent(QFocusEvent* event)
{
    setStyleSheet(QString());
    QLineEdit::focusOutEvent(event);
}
