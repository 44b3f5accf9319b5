/*
 * Finds a running process by executable name and returns the id of the first match, or 0 when
 * there is none or the process list cannot be read.
 */
#include "kiv/launcher/CKivManager.h"
#include "kiv/foundation/ProcessTable.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <vector>
#include <wctype.h>

int64_t CKivManager::getProcessId(const std::wstring& executableName)
{
    std::wstring name = executableName;
    // Drops a Windows ending in any letter case: Tool.EXE becomes Tool. A bare .exe has only four
    // characters and stays as it is.
    if (name.size() > 4) {
        std::wstring tail = name.substr(name.size() - 4);
        for (wchar_t& c : tail)
            c = static_cast<wchar_t>(towlower(c));
        if (tail == L".exe")
            name.resize(name.size() - 4);
    }
    if (name.empty())
        return 0;
    const std::string wanted = kiv::platform::wideToFileName(name);
    std::vector<int64_t> pids;
    if (!ProcessTable::ownProcesses(pids)) {
        logWarn(L"[CKivManager::getProcessId] CreateToolhelp32Snapshot (of processes) failed");
        return 0;
    }
    for (const int64_t pid : pids) {
        const std::string program = ProcessTable::programOf(pid);
        // Compares only the part after the last slash, respecting case; a program path without a
        // slash never matches.
        const std::size_t slash = program.rfind('/');
        if (slash != std::string::npos && program.compare(slash + 1, std::string::npos, wanted) == 0)
            return pid;
    }
    return 0;
}
