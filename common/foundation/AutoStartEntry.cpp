/*
 * Writes or deletes the desktop entry that starts the launcher at log-on, in the user's autostart
 * folder. The folder comes from the environment at each call, and an empty string means that there
 * is none: write then fails, while remove has nothing to do and succeeds. execLine makes the
 * escaped command that write puts into the entry.
 */
#include "kiv/foundation/AutoStartEntry.h"

#include "kiv/platform/Files.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : std::string();
}

std::string folder()
{
    const std::string config = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME decides instead.
    if (!config.empty() && config[0] == '/')
        return config + "/autostart";
    const std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.config/autostart";
}

bool writeAll(int fd, const std::string& bytes) { return kiv::platform::writeAll(fd, bytes.data(), bytes.size()); }

} // namespace

std::string AutoStartEntry::path()
{
    const std::string dir = folder();
    return dir.empty() ? dir : dir + "/kiv-launcher.desktop";
}

std::string AutoStartEntry::execLine(const std::wstring& program)
{
    // Inside the quotes the Exec rules want ", `, $ and \ escaped with a
    // backslash and % doubled; the string rule of the value, applied first
    // when the entry is read, then doubles every backslash of that.
    std::string quoted = "\"";
    for (const char c : kiv::platform::wideToUtf8(program)) {
        if (c == '\n' || c == '\r' || c == '\t' || c == '\0')
            return std::string(); // no form of these survives in a one-line value
        // The literal holds two backslashes, so $ is stored as \\$: the string rule reads that as
        // \$, and the Exec rule as $. A backslash is stored as four for the same reason.
        if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    return quoted + "\" /background";
}

std::wstring AutoStartEntry::launcherProgram(std::wstring installDir)
{
    // Both /opt/kiv and /opt/kiv/ give /opt/kiv/bin/KivLauncher.
    if (installDir.empty() || installDir.back() != L'/')
        installDir += L'/';
    return installDir + L"bin/KivLauncher";
}

// Quotes the program with none of execLine's escapes, so the result does not suit an Exec line.
std::wstring AutoStartEntry::runValue(const std::wstring& program) { return L"\"" + program + L"\" /background"; }

bool AutoStartEntry::write(const std::wstring& program)
{
    const std::string dir = folder();
    const std::string exec = execLine(program);
    // An empty exec means that the program's path holds a character the entry cannot carry; the
    // test comes before any folder is made.
    if (dir.empty() || exec.empty() || !kiv::platform::makeFolders(dir, 0700))
        return false;
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Kiv\n"
                             "Comment=Starts the Kiv media server at log-on\n"
                             "Exec=" + exec + "\n"
                             "Terminal=false\n";
    // Written beside the entry and renamed over it, so a session never reads half an entry.
    const std::string target = path();
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text);
    // close can report a write error that surfaced late, so its result counts before the old entry
    // is replaced.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool AutoStartEntry::remove()
{
    const std::string target = path();
    if (target.empty())
        return true;
    // An entry that is already gone counts as removed.
    return ::unlink(target.c_str()) == 0 || errno == ENOENT;
}
