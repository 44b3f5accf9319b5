// The entry points of libKivHostWindow.so, the host's "--gui" window with the
// Widgets application it needs (see HostGui.h). The host looks them up by
// name; the library exports nothing else.

#include "HostWindow.h"

#include <QApplication>

#include <string>
#include <vector>

#define KIV_HOST_WINDOW_EXPORT extern "C" __attribute__((visibility("default")))

KIV_HOST_WINDOW_EXPORT QCoreApplication* kivHostWindowApplication(int* argc, char** argv)
{
    return new QApplication(*argc, argv);
}

KIV_HOST_WINDOW_EXPORT void* kivHostWindowOpen() { return new HostWindow(); }

KIV_HOST_WINDOW_EXPORT void kivHostWindowShowModules(void* window, const std::vector<std::wstring>* shortNames)
{
    static_cast<HostWindow*>(window)->showModules(*shortNames);
}

KIV_HOST_WINDOW_EXPORT void kivHostWindowClose(void* window) { delete static_cast<HostWindow*>(window); }
