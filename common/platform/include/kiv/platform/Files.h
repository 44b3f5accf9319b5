#pragma once
// File access where the design calls Win32 directly: read handles
// (CreateFile, ReadFile, SetFilePointer, GetFileInformationByHandle),
// MoveFile/CopyFile that refuse an existing target, unique temporary names
// (GetTempFileName) and shell-link targets. Here:
// - a handle is a file descriptor (-1: none); offsets and sizes are 64-bit;
// - an open descriptor does not stop deletion or renaming, unlike a handle;
// - a folder opens for reading here (callers that want Windows' refusal test
//   FileInfo::folder);
// - the creation time is the birth time (statx), or the modification time on
//   a file system that keeps none, never the change time;
// - POSIX rename replaces its target, so renames use RENAME_NOREPLACE, with
//   link + unlink where the file system lacks it;
// - the shared temporary folder is open to every user, so private folders
//   are checked with lstat (a real folder, ours, closed to others), and each
//   user's temporary folders lie under a base of its own;
// - a shell link is a symbolic link.
// Paths are file-name bytes (see Text.h).

#include <cstdint>
#include <string>

namespace kiv::platform {

/// What one stat of a file or folder tells.
struct FileInfo {
    bool folder{false};
    bool regular{false};
    uint64_t size{0};
    int64_t modified{0}; ///< seconds since 1970
    int64_t accessed{0};
    int64_t created{0};  ///< the birth time, or the modification time where there is none
};

/// Opens path for reading; never blocks on a FIFO. -1 on failure, errno kept.
int openForReading(const std::string& path);
/// Closes a descriptor that is open.
void closeFile(int fd);
/// Reads until n bytes, the end of the file or an error; the bytes delivered.
/// failed tells whether an error (not the end of the file) stopped it.
uint64_t readFile(int fd, void* buffer, uint64_t n, bool& failed);
/// Moves fd by offset from the start (whence 0), the current position (1) or
/// the end (2); false when the move fails.
bool seekFile(int fd, int64_t offset, int whence);
/// Writes n bytes as the whole file at path, created or truncated; false when
/// it cannot be opened or written.
bool writeWholeFile(const std::string& path, const void* data, uint64_t n);

/// The open file's information.
bool fileInfo(int fd, FileInfo& info);
/// Writes all of text (length n) to fd, retrying after EINTR; false when a
/// write fails or writes nothing. Async-signal-safe.
bool writeAll(int fd, const char* text, std::size_t n);

/// The information of what path names, links followed.
bool pathInfo(const std::string& path, FileInfo& info);
/// True when path names a folder, links followed.
bool isFolderPath(const std::string& path);
/// True when something is at path itself (a dangling link counts).
bool pathEntryExists(const std::string& path);

/// Renames; never replaces an existing target (false then).
bool renameNoReplace(const std::string& from, const std::string& to);
/// Copies a regular file to a new file with its permission bits; never
/// writes an existing target or through a link of that name. A failed copy
/// leaves no half-written target.
bool copyFileNoReplace(const std::string& from, const std::string& to);

/// Creates path as an empty file of mode 0600 when nothing is there (never
/// through a link), so that what opens it next keeps it owner-only. True
/// when the file is there afterwards.
bool createPrivateFileIfMissing(const std::string& path);

/// Creates path (one level) with mode 0700 when missing. True when it is
/// then a private folder (isPrivateFolder).
bool makePrivateFolder(const std::string& path);
/// True when lstat shows a real folder (not a link) owned by this user with
/// no rights for group or others.
bool isPrivateFolder(const std::string& path);
/// Takes away every right of group and others from path (a file or folder of
/// this user, not a link). The mode it had when it was tightened, 0 when
/// there was nothing to do (missing, a link, another user's, already tight),
/// -1 when the change failed.
int tightenToOwner(const std::string& path);
/// A unique name in folder (which should be private): made with mkstemp,
/// then removed again. Empty when none could be made.
std::string uniqueFileName(const std::string& folder, const std::string& prefix);

/// The fully resolved target when path is a symbolic link; empty when it is
/// none or the link dangles.
std::string symbolicLinkTarget(const std::string& path);

/// This process's (effective) user id, for per-user folder names.
unsigned currentUserId();

/// $TMPDIR, else /tmp, with a trailing '/'.
std::string temporaryFolder();
/// This user's temporary base ($XDG_RUNTIME_DIR when it is a private folder
/// of ours, else temporaryFolder() + "kiv-<uid>", made 0700), then name
/// (without its leading and trailing '/') and '/': the last level is created
/// owner-only. Empty unless the base and every level of name are private
/// folders (isPrivateFolder), or when name is empty.
std::string privateTemporarySubFolder(const std::string& name);

/// Code loaded into a process runs with its rights, so modules come only from
/// files and folders that nobody but root and this user can change: false
/// when path (links followed) is writable by group or others or owned by
/// another user. A missing path passes: the loader reports it.
bool isTrustedPath(const std::string& path);

} // namespace kiv::platform
