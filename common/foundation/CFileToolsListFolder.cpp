// Folder listings of the disk browser: one folder's entries (or a whole
// tree's, each folder entered once), as new CFileTools items.

#include "kiv/foundation/CFileTools.h"

#include "kiv/platform/FolderWalk.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <mntent.h>

#include <cstdio>
#include <set>
#include <string>

namespace platform = kiv::platform;

namespace {

/// Kernel and virtual file systems: their mount points hold no user files.
const std::set<std::string> kPseudoFileSystems = {
    "autofs",  "binfmt_misc", "bpf",       "cgroup",  "cgroup2", "configfs", "debugfs", "devpts",
    "devtmpfs", "efivarfs",   "fusectl",   "hugetlbfs", "mqueue", "nsfs",     "proc",    "pstore",
    "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",  "tracefs", "ramfs",    "fuse.gvfsd-fuse", "fuse.portal",
};

std::wstring lowerAscii(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

struct Listing {
    std::vector<CFileTools*>& items;
    bool hidden, folders, files, recurse;
    std::set<std::wstring> filter;
    platform::FolderWalkGuard entered;
    bool full() const { return items.size() >= CFileTools::kListFolderLimit; }

    bool accepts(const std::wstring& name) const
    {
        if (filter.empty())
            return true;
        const std::size_t dot = name.rfind(L'.');
        return dot != std::wstring::npos && filter.count(lowerAscii(name.substr(dot + 1))) > 0;
    }

    /// Lists one folder; false when it cannot be opened.
    bool walk(const std::string& folder)
    {
        std::vector<platform::FolderEntry> entries;
        platform::FolderId id;
        if (!platform::listFolder(folder, entries, id))
            return false;
        if (!entered.enter(id))
            return true;
        const std::string prefix = folder == "/" ? folder : folder + "/";
        for (const platform::FolderEntry& entry : entries) {
            if (full())
                return true;
            if (entry.isHidden && !hidden)
                continue;
            const std::string path = prefix + entry.name;
            const std::wstring wide = platform::fileNameToWide(path);
            if (entry.isFolder) {
                if (folders) {
                    auto* item = new CFileTools(CStdStr<wchar_t>(wide));
                    item->setFolder(true);
                    items.push_back(item);
                }
                if (recurse)
                    walk(path);
            } else if (files && accepts(platform::fileNameToWide(entry.name))) {
                items.push_back(new CFileTools(CStdStr<wchar_t>(wide)));
            }
        }
        return true;
    }

    /// The mount points of real file systems, as folders.
    bool drives()
    {
        FILE* table = setmntent("/proc/self/mounts", "r");
        if (!table)
            return false;
        std::set<std::string> seen;
        mntent entry{};
        char buffer[4096];
        while (!full() && getmntent_r(table, &entry, buffer, sizeof buffer)) {
            if (kPseudoFileSystems.count(entry.mnt_type) || !seen.insert(entry.mnt_dir).second)
                continue;
            if (folders) {
                auto* item = new CFileTools(CStdStr<wchar_t>(platform::fileNameToWide(entry.mnt_dir)));
                item->setFolder(true);
                item->setVirtualItem(true);
                items.push_back(item);
            }
        }
        endmntent(table);
        return true;
    }
};

} // namespace

bool CFileTools::listFolder(const CFileTools& folder, std::vector<CFileTools*>& items, bool hidden, bool folders,
                            bool files, bool /*nonFileSystem*/, const std::vector<std::wstring>& filter, bool recurse)
{
    Listing listing{items, hidden, folders, files, recurse, {}, {}};
    for (const std::wstring& entry : filter) {
        std::wstring extension = entry;
        if (!extension.empty() && extension[0] == L'.')
            extension.erase(0, 1);
        if (!extension.empty())
            listing.filter.insert(lowerAscii(extension));
    }
    std::wstring path = folder.getPath();
    if (path == platform::fileNameToWide(platform::kDrivesFolderText))
        return listing.drives();
    if (path.compare(0, 3, L"::{") == 0)
        return true;
    if (path.empty())
        path = getSpecialFolderPath(platform::kCsidlDesktop);
    if (path.empty())
        return false;
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return listing.walk(platform::wideToFileName(path));
}
