/*
 * Sets Qt WebEngine environment defaults for running without a display or as root; call it before
 * Qt starts, since Qt reads them then.
 */
#include "kiv/platform/HeadlessWeb.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace kiv::platform {

void prepareHeadlessWebRendering()
{
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!display) {
        // The final 0 keeps a value the user has already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_QUICK_BACKEND", "software", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        std::string all = flags ? flags : "";
        // Existing flags are kept and the switch is added once, so repeated calls change nothing.
        if (all.find("--disable-gpu") == std::string::npos) {
            all += all.empty() ? "--disable-gpu" : " --disable-gpu";
            setenv("QTWEBENGINE_CHROMIUM_FLAGS", all.c_str(), 1);
        }
    }
    // An ordinary user keeps the sandbox.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

} // namespace kiv::platform
