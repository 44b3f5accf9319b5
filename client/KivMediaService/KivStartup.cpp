#include "KivStartup.h"
#include "ServiceUnit.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char kProductKey[] = "Software\\Dorvane\\Kiv";

bool onlyOwnerWrites(const std::string& path, bool mustExist)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return !mustExist && errno == ENOENT;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The service's environment, with the identity variables of the user it runs as.
std::vector<std::string> environmentFor(const passwd* user)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        if (user && (entry.rfind("HOME=", 0) == 0 || entry.rfind("USER=", 0) == 0 ||
                     entry.rfind("LOGNAME=", 0) == 0 || entry.rfind("SHELL=", 0) == 0))
            continue;
        env.push_back(entry);
    }
    if (user) {
        env.push_back(std::string("HOME=") + user->pw_dir);
        env.push_back(std::string("USER=") + user->pw_name);
        env.push_back(std::string("LOGNAME=") + user->pw_name);
        env.push_back(std::string("SHELL=") + user->pw_shell);
    }
    return env;
}

} // namespace

bool KivStartup::storeCredentials(const std::string& user, const std::string& domain)
{
    const kiv::platform::Registry store;
    if (!store.keyExists(kProductKey))
        return true;
    using kiv::platform::Registry;
    using kiv::platform::kRegSz;
    const auto text = [](const std::string& value) { return Registry::encodeString(kiv::platform::utf8ToWide(value)); };
    bool ok = store.setValue(kProductKey, "LoginUser", kRegSz, text(user));
    ok = store.setValue(kProductKey, "LoginDomain", kRegSz, text(domain)) && ok;
    // No password is kept: the unit's User= needs none.
    ok = store.setValue(kProductKey, "LoginPassword", kRegSz, text(std::string())) && ok;
    return ok;
}

std::string KivStartup::storedUser()
{
    std::wstring user;
    CRegistryImpl registry;
    if (!registry.getString(L"Software\\Dorvane\\Kiv", L"LoginUser", user))
        return std::string();
    return kiv::platform::wideToUtf8(user);
}

std::string KivStartup::launcherPath(std::string& why)
{
    std::wstring wide;
    CRegistryImpl registry;
    if (!registry.getString(L"Software\\Dorvane\\Kiv", L"InstallDir", wide) || wide.empty()) {
        why = "InstallDir is not set";
        return std::string();
    }
    std::string folder = kiv::platform::wideToFileName(wide);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!ServiceUnit::isValidPath(folder)) {
        why = "InstallDir is not an absolute path: " + folder;
        return std::string();
    }
    const std::string launcher = folder + "/bin/KivLauncher";
    if (!onlyOwnerWrites(folder, true) || !onlyOwnerWrites(folder + "/bin", false) ||
        !onlyOwnerWrites(launcher, false)) {
        why = "InstallDir is missing or writable by group or others: " + folder;
        return std::string();
    }
    return launcher;
}

pid_t KivStartup::startLauncher(std::string& why)
{
    const std::string launcher = launcherPath(why);
    if (launcher.empty())
        return -1;
    const std::string userName = storedUser();
    if (userName.empty()) {
        why.clear(); // no login stored: nothing to start, nothing to report
        return -1;
    }
    const bool asRoot = geteuid() == 0;
    const passwd* found = asRoot ? getpwnam(userName.c_str()) : nullptr;
    if (asRoot && (!found || !ServiceUnit::isValidUserName(userName))) {
        why = "Unknown user: " + userName;
        return -1;
    }
    // Copies taken before fork: the child only execs.
    passwd user{};
    std::string name, home, shell;
    if (found) {
        name = found->pw_name;
        home = found->pw_dir;
        shell = found->pw_shell;
        user = *found;
        user.pw_name = &name[0];
        user.pw_dir = &home[0];
        user.pw_shell = &shell[0];
    }
    const std::vector<std::string> env = environmentFor(found ? &user : nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string folder = launcher.substr(0, launcher.rfind('/'));
    char fromService[] = "--fromService";
    char* argv[] = {const_cast<char*>(launcher.c_str()), fromService, nullptr};

    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork failed: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        setsid();
        if (found && (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
                      setuid(user.pw_uid) != 0))
            _exit(126);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        kiv::platform::closeInheritedDescriptors();
        execve(launcher.c_str(), argv, envp.data());
        _exit(127);
    }
    return pid;
}
