#include "DllManager.h"
#include "KivDll.h"
#include "LegacyKivDll.h"
#include "QtKivDll.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

using kiv::platform::fileNameToWide;
using kiv::platform::isTrustedPath;
using kiv::platform::wideToFileName;

namespace {

constexpr int kStopStepMs = 1000;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

DllManager::DllManager(QuitFunction quit, std::string folder) : m_quit(std::move(quit)), m_folder(std::move(folder))
{
    if (m_folder.empty())
        m_folder = folderOf(kiv::platform::executablePath());
}

DllManager::~DllManager() { m_live.waitUntilNone(); }

void DllManager::StartKiv()
{
    logDebug(L"[DllManager::StartKiv]");
    const std::vector<std::wstring> files = listDlls();
    logDebug(L"[DllManager::StartKiv] Loading dlls...");
    for (const std::wstring& file : files)
        loadDll(file, std::wstring());
    logDebug(L"[DllManager::StartKiv] All dlls loaded.");
}

std::vector<std::wstring> DllManager::listDlls()
{
    std::vector<std::wstring> files;
    if (!isTrustedPath(m_folder)) {
        logWarn(L"Skipped the modules of %ls: the folder is writable by group or others, or owned by another user",
                fileNameToWide(m_folder).c_str());
        return files;
    }
    if (chdir(m_folder.c_str()) != 0) {
        logWarn(L"Failed to list of Kiv dll: %d", errno);
        return files;
    }
    DIR* dir = opendir(m_folder.c_str());
    if (!dir) {
        logWarn(L"Failed to list of Kiv dll: %d", errno);
        return files;
    }
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch("Kiv*.so", entry->d_name, 0) != 0)
            continue;
        const std::string path = m_folder + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue;
        files.push_back(fileNameToWide(entry->d_name));
    }
    closedir(dir);
    return files;
}

std::shared_ptr<KivDll> DllManager::loadDll(const std::wstring& name, const std::wstring& arguments)
{
    logDebug(L"Loading %ls", name.c_str());
    const std::string given = wideToFileName(name);
    const std::string path = given.find('/') == std::string::npos ? m_folder + "/" + given : given;

    // Load the real file by its absolute path, after checking it and its folder.
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) {
        logError(L"Failed to load dll %ls: %ls", fileNameToWide(path).c_str(), fileNameToWide(std::strerror(errno)).c_str());
        return nullptr;
    }
    if (!isTrustedPath(resolved) || !isTrustedPath(folderOf(resolved))) {
        logError(L"Skipped %ls: it or its folder is writable by group or others, or owned by another user",
                 fileNameToWide(resolved).c_str());
        return nullptr;
    }

    void* library = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        logError(L"Failed to load dll %ls: %ls", fileNameToWide(resolved).c_str(), fileNameToWide(error ? error : "").c_str());
        return nullptr;
    }

    std::shared_ptr<KivDll> dll;
    if (dlsym(library, kiv::module::kInitializeName))
        dll = std::make_shared<LegacyKivDll>(*this, name, library);
    else if (dlsym(library, kiv::module::kKivMainName))
        dll = std::make_shared<QtKivDll>(*this, name, library);
    else {
        logError(L"No valid init function for %ls: it exports neither %s nor %s", fileNameToWide(resolved).c_str(),
                 kiv::module::kInitializeName, kiv::module::kKivMainName);
        dlclose(library);
        return nullptr;
    }

    {
        PScopedLock lock(m_lock);
        m_running.insert(dll);
        m_allExited.reset();
    }
    try {
        dll->start(arguments);
    } catch (const std::exception& e) {
        logError(L"Failed to start %ls: %ls", name.c_str(), kiv::platform::utf8ToWide(e.what()).c_str());
        onDllExit(dll);
        return nullptr;
    }
    return dll;
}

void DllManager::armQuitWhenEmpty()
{
    PScopedLock lock(m_lock);
    m_quitWhenEmpty = true;
    if (m_allExited.isSet() && m_quit)
        m_quit();
}

void DllManager::onDllExit(const std::shared_ptr<KivDll>& dll)
{
    PScopedLock lock(m_lock);
    m_running.erase(dll);
    if (m_running.empty()) {
        m_allExited.signal();
        if (m_quitWhenEmpty && m_quit)
            m_quit();
    }
}

std::vector<std::wstring> DllManager::listRunningNames()
{
    PScopedLock lock(m_lock);
    std::vector<std::wstring> names;
    for (const auto& dll : m_running)
        names.push_back(dll->shortName());
    return names;
}

std::wstring DllManager::runningNamesText()
{
    PScopedLock lock(m_lock);
    std::wstring text;
    for (const auto& dll : m_running) {
        if (!text.empty())
            text += L", ";
        text += dll->name();
    }
    return text;
}

void DllManager::stopAll()
{
    {
        PScopedLock lock(m_lock);
        for (const auto& dll : m_running)
            dll->requestClose();
    }
    bool warned = false;
    while (!m_allExited.waitFor(kStopStepMs)) {
        if (!warned) {
            logWarn(L"Not all application have been stopped yet");
            warned = true;
        } else {
            logInfo(L"Waiting for shutdown of %ls", runningNamesText().c_str());
        }
    }
    logInfo(L"All DLLs have exited properly");
}
