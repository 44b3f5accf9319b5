#include "HostGui.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <QGuiApplication>

#include <dlfcn.h>
#include <unistd.h>

using kiv::platform::fileNameToWide;

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

/// The library's path in the first folder that holds it, empty when none does.
std::string findLibrary()
{
    const std::string folders[] = {folderOf(kiv::platform::executablePath()),
                                   kiv::platform::wideToFileName(CFileTools::getInstallBinFolder())};
    for (std::string folder : folders) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder.empty() || folder[0] != '/')
            continue; // "bin" of an installation without its folder set
        const std::string path = folder + "/" + HostGui::kLibraryName;
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return std::string();
}

} // namespace

struct HostGui::Library {
    using Application = QCoreApplication* (*)(int*, char**);
    using Open = void* (*)();
    using ShowModules = void (*)(void*, const std::vector<std::wstring>*);
    using Close = void (*)(void*);

    // Kept loaded for the process's life: Qt may still hold its types.
    void* handle = nullptr;
    Application application = nullptr;
    Open open = nullptr;
    ShowModules showModules = nullptr;
    Close close = nullptr;

    bool load()
    {
        const std::string path = findLibrary();
        if (path.empty()) {
            logError(L"No window for --gui: %ls is missing", fileNameToWide(kLibraryName).c_str());
            return false;
        }
        // Code is loaded only from a file and folder that no one else may change.
        if (!kiv::platform::isTrustedPath(path) || !kiv::platform::isTrustedPath(folderOf(path))) {
            logError(L"No window for --gui: %ls or its folder is writable by group or others, or owned by another user",
                     fileNameToWide(path).c_str());
            return false;
        }
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* error = dlerror();
            logError(L"No window for --gui: %ls", fileNameToWide(error ? error : path.c_str()).c_str());
            return false;
        }
        application = reinterpret_cast<Application>(dlsym(handle, "kivHostWindowApplication"));
        open = reinterpret_cast<Open>(dlsym(handle, "kivHostWindowOpen"));
        showModules = reinterpret_cast<ShowModules>(dlsym(handle, "kivHostWindowShowModules"));
        close = reinterpret_cast<Close>(dlsym(handle, "kivHostWindowClose"));
        if (application && open && showModules && close)
            return true;
        logError(L"No window for --gui: %ls lacks its entry points", fileNameToWide(path).c_str());
        return false;
    }
};

HostGui::HostGui(int& argc, char** argv, bool window)
{
    if (window) {
        auto library = std::make_unique<Library>();
        if (library->load()) {
            m_application.reset(library->application(&argc, argv));
            m_window = library->open();
            m_library = std::move(library);
            return;
        }
    }
    m_application = std::make_unique<QGuiApplication>(argc, argv);
}

HostGui::~HostGui()
{
    // The window goes before the application it belongs to.
    if (m_window)
        m_library->close(m_window);
    m_application.reset();
}

void HostGui::showModules(const std::vector<std::wstring>& shortNames)
{
    if (m_window)
        m_library->showModules(m_window, &shortNames);
}
