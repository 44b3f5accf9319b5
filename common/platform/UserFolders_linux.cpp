#include "kiv/platform/UserFolders.h"

#include "kiv/platform/Places.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

const char* const kDrivesFolderText = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const char* const kNetworkFolderText = "::{208D2C60-3AEA-1069-A2D7-08002B30309D}";

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string stripTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

struct UserFolderInfo {
    UserFolder which;
    const char* key;  // the setting in user-dirs.dirs
    const char* name; // the folder in $HOME without it
};

constexpr UserFolderInfo kUserFolders[] = {
    {UserFolder::Desktop, "XDG_DESKTOP_DIR", "Desktop"},
    {UserFolder::Documents, "XDG_DOCUMENTS_DIR", "Documents"},
    {UserFolder::Music, "XDG_MUSIC_DIR", "Music"},
    {UserFolder::Pictures, "XDG_PICTURES_DIR", "Pictures"},
    {UserFolder::Videos, "XDG_VIDEOS_DIR", "Videos"},
};

// The value of one shell assignment as user-dirs.dirs writes it: a double-
// quoted text with backslash escapes, or a bare word.
std::string unquote(const std::string& raw)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < raw.size()) {
            out.push_back(raw[++i]);
        } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
            break;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// "$HOME/x", "${HOME}/x" or an absolute path; anything else is not a valid
// setting (the file's own rules) and is ignored.
std::string expandValue(const std::string& value, const std::string& home)
{
    for (const char* prefix : {"$HOME", "${HOME}"}) {
        const std::string p(prefix);
        if (value.compare(0, p.size(), p) == 0 && (value.size() == p.size() || value[p.size()] == '/')) {
            if (home.empty())
                return std::string();
            return stripTrailingSlash(home + value.substr(p.size()));
        }
    }
    if (!value.empty() && value[0] == '/')
        return stripTrailingSlash(value);
    return std::string();
}

std::string userDirsFile(const std::string& home)
{
    const std::string config = env("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/')
        return stripTrailingSlash(config) + "/user-dirs.dirs";
    return home.empty() ? std::string() : home + "/.config/user-dirs.dirs";
}

// /proc/self/mountinfo writes blanks, tabs, new lines and backslashes as
// three octal digits after a backslash.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The file system types that need no device ("nodev" in /proc/filesystems)
// are the kernel's pseudo file systems, except the network ones.
std::set<std::string> pseudoFileSystems()
{
    std::set<std::string> pseudo;
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first == "nodev" && !second.empty())
            pseudo.insert(second);
    }
    for (const char* network : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p"})
        pseudo.erase(network);
    return pseudo;
}

bool isFolder(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder "which" of the account whose home is home, read from the
// user-dirs.dirs file given (empty: none).
std::string userFolderIn(const std::string& home, const std::string& file, UserFolder which)
{
    const UserFolderInfo* info = nullptr;
    for (const UserFolderInfo& f : kUserFolders)
        if (f.which == which)
            info = &f;
    if (!info)
        return std::string();

    std::string found;
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        const std::string key = std::string(info->key) + "=";
        while (std::getline(in, line)) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
                continue;
            const std::string value = expandValue(unquote(line.substr(start + key.size())), home);
            if (!value.empty())
                found = value; // a later line wins, as when the shell reads the file
        }
    }
    if (!found.empty())
        return found;
    return home.empty() ? std::string() : home + "/" + info->name;
}

} // namespace

std::string userFolder(UserFolder which)
{
    const std::string home = stripTrailingSlash(env("HOME"));
    return userFolderIn(home, userDirsFile(home), which);
}

namespace {

// Runs one getpw*_r look-up with a buffer that grows while it is too small.
template <typename Lookup>
bool lookupWith(Lookup lookup, AccountInfo& info)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        struct passwd entry{};
        struct passwd* result = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !result)
            return false;
        info.uid = static_cast<uint32_t>(entry.pw_uid);
        info.home = entry.pw_dir ? stripTrailingSlash(entry.pw_dir) : std::string();
        return true;
    }
}

} // namespace

bool lookupAccount(const std::string& account, AccountInfo& info)
{
    if (account.empty())
        return false;
    return lookupWith([&](struct passwd* e, char* b, std::size_t n, struct passwd** r) {
        return getpwnam_r(account.c_str(), e, b, n, r);
    }, info);
}

bool lookupAccountById(uint32_t uid, AccountInfo& info)
{
    return lookupWith([&](struct passwd* e, char* b, std::size_t n, struct passwd** r) {
        return getpwuid_r(static_cast<uid_t>(uid), e, b, n, r);
    }, info);
}

std::string userFolderOf(const std::string& account, UserFolder which)
{
    AccountInfo info;
    if (!lookupAccount(account, info) || info.home.empty())
        return std::string();
    // Another account's own XDG_CONFIG_HOME is not known here: its settings
    // file is the usual one, read with this process's rights (an unreadable
    // file gives the defaults).
    return userFolderIn(info.home, info.home + "/.config/user-dirs.dirs", which);
}

std::string publicFolder()
{
    const std::string root = kivRoot();
    return root.empty() ? root : root + "/Public";
}

std::string shellFolderPath(int csidl)
{
    const auto under = [](const std::string& base, const char* name) {
        return base.empty() ? base : base + "/" + name;
    };
    switch (csidl) {
    case kCsidlDesktop: return userFolder(UserFolder::Desktop);
    case kCsidlPersonal: return userFolder(UserFolder::Documents);
    case kCsidlMyMusic: return userFolder(UserFolder::Music);
    case kCsidlMyVideo: return userFolder(UserFolder::Videos);
    case kCsidlMyPictures: return userFolder(UserFolder::Pictures);
    case kCsidlDrives: return kDrivesFolderText;
    case kCsidlNetwork: return kNetworkFolderText;
    case kCsidlCommonAppData: return commonAppDataFolder();
    case kCsidlCommonMusic: return under(publicFolder(), "Music");
    case kCsidlCommonPictures: return under(publicFolder(), "Pictures");
    case kCsidlCommonVideo: return under(publicFolder(), "Videos");
    default: return std::string();
    }
}

std::vector<std::string> mountPoints()
{
    std::vector<std::string> points{"/"};
    std::set<std::string> seen{"/"};
    const std::set<std::string> pseudo = pseudoFileSystems();
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent dev root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, field, type;
        fields >> id >> parent >> dev >> root >> point;
        while (fields >> field && field != "-") {
        }
        fields >> type;
        if (point.empty() || type.empty() || pseudo.count(type))
            continue;
        const std::string path = unescapeMountField(point);
        if (seen.count(path) || !isFolder(path))
            continue; // a bind-mounted file is no drive
        seen.insert(path);
        points.push_back(path);
    }
    return points;
}

} // namespace kiv::platform
