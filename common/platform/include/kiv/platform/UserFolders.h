#pragma once
// The shell's well-known folders, by their Windows folder numbers (CSIDL).
// Windows asks the shell; here:
// - the user's folders (desktop, documents, music, pictures, videos) are the
//   XDG user folders that ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs names,
//   else ~/Desktop, ~/Documents, ~/Music, ~/Pictures, ~/Videos;
// - the common media folders lie under $KIV_ROOT/Public, the common
//   application-data folder is $KIV_ROOT/ProgramData (see Places.h);
// - the virtual folders (drives, network) have no path and keep their
//   "::{...}" shell texts; the drives folder stands for the mount points of
//   the real file systems (mountPoints).
// Folders are not created here. Paths are file-name bytes (see Text.h),
// '/'-separated, without a trailing '/'.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::platform {

/// Folder numbers, as Windows numbers them.
enum : int {
    kCsidlDesktop = 0,
    kCsidlPersonal = 5,
    kCsidlMyMusic = 13,
    kCsidlMyVideo = 14,
    kCsidlDrives = 17,
    kCsidlNetwork = 18,
    kCsidlCommonAppData = 35,
    kCsidlMyPictures = 39,
    kCsidlCommonMusic = 53,
    kCsidlCommonPictures = 54,
    kCsidlCommonVideo = 55,
};

/// The shell text of the computer's drives folder (also "my computer").
extern const char* const kDrivesFolderText;
/// The shell text of the network folder.
extern const char* const kNetworkFolderText;

enum class UserFolder { Desktop, Documents, Music, Pictures, Videos };

/// The user's folder: the XDG setting when user-dirs.dirs names it, else the
/// folder of the usual name in $HOME. Empty when HOME is not set.
std::string userFolder(UserFolder which);

/// A system account as the password database gives it.
struct AccountInfo {
    uint32_t uid{0};
    /// The home folder without a trailing '/'.
    std::string home;
};

/// Looks account up by name (getpwnam_r). False when there is no such account.
bool lookupAccount(const std::string& account, AccountInfo& info);

/// Looks an account up by its number (getpwuid_r).
bool lookupAccountById(uint32_t uid, AccountInfo& info);

/// Another account's folder: as userFolder, from that account's home and its
/// ~/.config/user-dirs.dirs (read with this process's rights; unreadable or
/// missing gives the usual names). Empty for an unknown account or one
/// without a home.
std::string userFolderOf(const std::string& account, UserFolder which);

/// $KIV_ROOT/Public, which holds the common media folders.
std::string publicFolder();

/// The folder for a folder number: a path, a "::{...}" text for a virtual
/// folder, or empty for a number without a counterpart here.
std::string shellFolderPath(int csidl);

/// Mount points of the real file systems (not the kernel's pseudo file
/// systems), "/" first, each once; what a listing of the drives folder shows.
std::vector<std::string> mountPoints();

} // namespace kiv::platform
