#include "kiv/platform/Keyboard.h"

#include <QGuiApplication>
#include <QX11Info>
#include <X11/XKBlib.h>

namespace kiv::platform {

LockState capsLockState()
{
    if (!QGuiApplication::instance() || !QX11Info::isPlatformX11())
        return LockState::Unknown;
    Display* display = QX11Info::display();
    if (!display)
        return LockState::Unknown;
    unsigned int indicators = 0;
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &indicators) != Success)
        return LockState::Unknown;
    return (indicators & 1U) ? LockState::On : LockState::Off;
}

} // namespace kiv::platform
