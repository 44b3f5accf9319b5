#include "kiv/service/Volumes.h"

#include "kiv/platform/Text.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kiv::service {

namespace {

/// Fixed and remote drives; memory, kernel, image and layered file systems
/// are no drive of the user.
bool isDriveType(const std::string& type)
{
    static const std::set<std::string> kTypes{"ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat",
                                              "ntfs", "ntfs3", "fuseblk", "nfs", "nfs4", "cifs", "smb3"};
    return kTypes.count(type) > 0;
}

/// The table writes blanks, tabs, new lines and backslashes as a backslash
/// and three octal digits.
std::string unescape(const std::string& field)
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

} // namespace

std::vector<std::string> volumeMountPoints(const std::string& mountinfo)
{
    // One drive a device: a device mounted again (a bind mount, such as the
    // /run/netns that "ip netns add" makes) is the same free space, listed
    // once at its shortest mount point, as df does.
    std::vector<std::string> points;
    std::map<std::string, std::size_t> byDevice;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent dev root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, field, type;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        bool separator = false;
        while (fields >> field)
            if (field == "-") {
                separator = true;
                break;
            }
        if (!separator || !(fields >> type) || !isDriveType(type)) continue;
        const std::string path = unescape(point);
        if (path.empty() || path[0] != '/') continue;
        const auto known = byDevice.find(dev);
        if (known == byDevice.end()) {
            byDevice.emplace(dev, points.size());
            points.push_back(path);
        } else if (path.size() < points[known->second].size()) {
            points[known->second] = path;
        }
    }
    return points;
}

std::map<std::wstring, VolumeSize> readVolumes()
{
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    std::map<std::wstring, VolumeSize> found;
    for (const std::string& point : volumeMountPoints(text.str())) {
        struct stat status {};
        // A file mounted over a file (a bind mount) is no volume.
        if (stat(point.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        struct statvfs info {};
        if (statvfs(point.c_str(), &info) != 0 || info.f_blocks == 0) continue;
        found[kiv::platform::fileNameToWide(point)] =
            VolumeSize{static_cast<uint64_t>(info.f_bavail) * info.f_frsize,
                       static_cast<uint64_t>(info.f_blocks) * info.f_frsize};
    }
    return found;
}

} // namespace kiv::service
