#include "kiv/launcher/DllModule.h"

#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using kiv::platform::fileNameToWide;

namespace {

// Code loaded into the launcher runs with its rights: only files and folders
// that nobody but root and the running user can change are loaded.
bool isTrusted(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    const uid_t self = geteuid();
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_uid == 0 || info.st_uid == self);
}

std::wstring loaderText()
{
    const char* error = dlerror();
    return fileNameToWide(error ? error : "");
}

// The directory's Initialize takes an int, the service link's a (null)
// argument string. Widened to a pointer-sized integer, the launcher's 0
// reaches either as exactly 0 (an int parameter reads the low half), where
// a plain int would leave the upper half of a pointer parameter undefined.
using WideInitializeFunction = int (*)(intptr_t);

} // namespace

DllModule::DllModule(std::wstring name) : m_name(std::move(name)) {}

int DllModule::initialize(int argument)
{
    if (!m_module) {
        std::string tried;
        const std::string file = ProcessManager::installedFilePath(kiv::platform::wideToFileName(m_name) + ".so", tried);
        if (file.empty()) {
            logError(L"[DllModule::initialize] cannot load %ls.so: not found (tried %ls)", m_name.c_str(),
                     fileNameToWide(tried).c_str());
            return -1;
        }
        char resolved[PATH_MAX];
        if (!realpath(file.c_str(), resolved)) {
            logError(L"[DllModule::initialize] cannot load %ls: %ls", fileNameToWide(file).c_str(),
                     fileNameToWide(std::strerror(errno)).c_str());
            return -1;
        }
        const std::string real = resolved;
        const std::string folder = real.substr(0, real.rfind('/'));
        if (!isTrusted(real) || !isTrusted(folder.empty() ? "/" : folder)) {
            logError(L"[DllModule::initialize] refused %ls: it or its folder is writable by group or others, or "
                     L"owned by another user",
                     fileNameToWide(real).c_str());
            return -1;
        }
        dlerror();
        m_module = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
        m_path = real;
        if (!m_module) {
            logError(L"[DllModule::initialize] cannot load %ls: %ls", fileNameToWide(real).c_str(),
                     loaderText().c_str());
            return -1;
        }
    }
    void* symbol = exportNamed(kiv::module::kInitializeName);
    if (!symbol)
        return -1;
    return reinterpret_cast<WideInitializeFunction>(symbol)(static_cast<intptr_t>(argument));
}

int DllModule::close(int argument)
{
    if (!m_module)
        return 0;
    void* symbol = exportNamed(kiv::module::kCloseName);
    if (!symbol)
        return -1;
    return reinterpret_cast<kiv::module::LegacyCloseFunction>(symbol)(argument);
}

void* DllModule::exportNamed(const char* symbol)
{
    dlerror();
    void* address = dlsym(m_module, symbol);
    if (!address)
        logError(L"[DllModule] %ls has no %s: %ls", fileNameToWide(m_path).c_str(), symbol, loaderText().c_str());
    return address;
}
