#include "kiv/launcher/ShellLaunch.h"

#include "kiv/platform/Process.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QString>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/// The folder of the running executable ("/" for a program at the root).
std::string programFolder()
{
    const std::string exe = kiv::platform::executablePath();
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return exe.substr(0, slash == 0 ? 1 : slash);
}

/// The child's exit code; 128 + the signal that ended it; 0 when neither can be read.
int waitForChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

int startExecutable(const std::string& path, const std::string& folder, const std::wstring& parameters, bool wait)
{
    std::vector<std::string> words{path};
    for (const std::wstring& word : splitProgramParameters(parameters))
        words.push_back(kiv::platform::wideToUtf8(word));
    kiv::platform::SpawnOptions options;
    options.folder = folder;
    options.input = -2; // the caller's own standard input, as a shell start has
    const pid_t pid = kiv::platform::spawnProgram(path, words, options);
    if (pid < 0)
        return -1;
    if (wait)
        return waitForChild(pid);
    // The pid goes back; a detached waiter that touches nothing but the pid
    // reaps the child, so no zombie is left whatever the caller does.
    std::thread([pid] { waitForChild(pid); }).detach();
    return static_cast<int>(pid);
}

} // namespace

std::vector<std::wstring> splitProgramParameters(const std::wstring& parameters)
{
    std::vector<std::wstring> words;
    std::wstring word;
    bool inWord = false, quoted = false;
    for (const wchar_t c : parameters) {
        if (c == L'"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == L' ' || c == L'\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

int launchProgram(const std::wstring& program, const std::wstring& parameters, bool wait)
{
    if (program.empty())
        return -1;
    const std::string folder = programFolder();
    std::string path = kiv::platform::wideToFileName(program);
    if (path[0] != '/')
        path = folder + "/" + path;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    if (::access(path.c_str(), X_OK) == 0)
        return startExecutable(path, folder, parameters, wait);
    // A document: the desktop's handler opens it; there is no process to
    // wait for or to hand back.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)))) ? 0 : -1;
}
