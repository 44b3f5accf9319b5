#pragma once
// The volumes that the PC status reports: the mount points of block and
// network file systems, read from the mount table, with their sizes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiv::service {

struct VolumeSize {
    uint64_t freeBytes{0};
    uint64_t totalBytes{0};
};

/// The mount points of mountinfo text (the format of /proc/self/mountinfo)
/// whose file system is a disk or network one (ext2-4, xfs, btrfs, vfat,
/// exfat, ntfs, ntfs3, fuseblk, nfs, nfs4, cifs, smb3), each once, in
/// table order; escaped characters restored.
std::vector<std::string> volumeMountPoints(const std::string& mountinfo);

/// Those of this process's mount table that are folders and whose sizes
/// statvfs reads, by mount point (sorted as text).
std::map<std::wstring, VolumeSize> readVolumes();

} // namespace kiv::service
