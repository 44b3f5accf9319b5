#pragma once
// One item of the file system (or a "::{...}" shell item) given by its wide
// path, with the file operations every deliverable uses, the well-known
// folders, and big-endian readers on a file descriptor.
//
// Paths are native ('/'-separated). A wide path becomes the name's bytes
// through wideToFileName and back through fileNameToWide (Text.h), so every
// Linux name, UTF-8 or not, round-trips; no path goes through the C locale.
// Times are seconds since 1970-01-01 00:00:00 UTC; sizes and offsets are
// 64-bit throughout. Failures are reported by the results (0, false, empty
// text, the current time); only the data-folder look-ups throw.

#include "kiv/foundation/CStdStr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

/// An object's read handle: a file descriptor, -1 while not open.
using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

class CFileTools {
public:
    /// The code of loadFile for a file that does not exist.
    static constexpr int kLoadFileMissing = 404;
    /// The code of loadFile for a file of 4 GiB or more (its size does not fit the 32-bit count).
    static constexpr int kLoadFileTooLarge = 413;
    /// The code of loadFile for a file that exists but cannot be opened or read.
    static constexpr int kLoadFileUnreadable = 500;

    CFileTools() = default;
    explicit CFileTools(const CStdStr<wchar_t>& path);
    CFileTools(const CStdStr<wchar_t>& path, const CStdStr<wchar_t>& name);
    /// Closes the read handle when it is open.
    virtual ~CFileTools();
    CFileTools(const CFileTools&) = delete;
    CFileTools& operator=(const CFileTools&) = delete;

    /// The item counts as a folder whatever the file system says.
    void setFolder(bool folder) { m_folder = folder; }
    /// The item is a shell item or a drive root.
    void setVirtualItem(bool virtualItem) { m_virtualItem = virtualItem; }
    /// Size and date properties stay empty (removable media).
    void setNoDetails(bool noDetails) { m_noDetails = noDetails; }

    /// The path given to the constructor.
    CStdStr<wchar_t> getPath() const { return m_path; }
    /// The read handle, opened on first need; -1 when the path cannot be opened
    /// or is a folder.
    FileHandle getFileHandle();
    /// Closes the read handle when open.
    void close();

    /// True when a file or folder is there (a dangling link is not); false on any error.
    bool exists() const;
    /// The file's size; 0 on any error, for a folder or a missing file.
    uint64_t getFileSize() const;
    /// The modification time; the current time on any error.
    int64_t getLastWriteTime() const;
    /// The same as getLastWriteTime (the web server's name for it).
    int64_t getModificationTime() const { return getLastWriteTime(); }
    /// The birth time (the modification time where the file system keeps none),
    /// through the read handle; the current time when it cannot be opened.
    int64_t getCreationTime();
    /// The last access time, through the read handle; the current time when it
    /// cannot be opened.
    int64_t getLastAccessTime();

    /// Reads up to length bytes into buffer after seeking by offset from the
    /// start (origin 0 or any other value), the current position (1) or the
    /// end (2); no seek when both are 0. length becomes the count read (0 when
    /// the file cannot be opened or the seek fails).
    void readBytes(void* buffer, uint64_t& length, int64_t offset, int origin) const;
    /// The whole file in a new buffer and its size; null with size 0 for a
    /// missing or empty file. A file that exists but cannot be read gives a
    /// buffer with size 0.
    std::unique_ptr<unsigned char[]> readWholeFile(uint64_t& size) const;
    /// 0 with buffer a malloc'd block (free it with free) holding the whole file
    /// and size its byte count; bytes the file did not deliver are 0. Otherwise
    /// kLoadFileMissing, kLoadFileTooLarge or kLoadFileUnreadable, with buffer
    /// and size untouched and no block allocated.
    int loadFile(void*& buffer, uint32_t& size) const;
    /// The whole file decoded from UTF-8 (a byte-order mark stays as U+FEFF);
    /// empty for a missing or empty file.
    CStdStr<wchar_t> readTextFile() const;
    /// Writes length bytes as the whole file; false when it cannot be opened or written.
    bool writeBytes(const void* data, uint64_t length) const;
    /// Writes the text as UTF-8, every line feed as CR LF; false when the file
    /// cannot be opened or written.
    bool writeText(const CStdStr<wchar_t>& text) const;
    /// True when the path ends with ".lnk" in any case.
    bool isShortcut() const;

    /// Creates one folder (the parent must exist). False when it already
    /// existed; on an error prints "std::exception in CreateDirectory <path>:
    /// <error>" to standard output and returns false.
    static bool createDirectory(const CStdStr<wchar_t>& path);
    /// Renames; false on an error, and when to already exists (never replaced).
    static bool renamePath(const CStdStr<wchar_t>& from, const CStdStr<wchar_t>& to);
    /// Copies a file; false on an error, and when to already exists (never replaced).
    static bool copyPath(const CStdStr<wchar_t>& from, const CStdStr<wchar_t>& to);
    /// Removes a file, a link or an empty folder; true also when nothing was there.
    static bool removePath(const CStdStr<wchar_t>& path);
    /// A new unique file name in this user's private temporary folder; the
    /// file does not exist on return. Empty when none could be made.
    static CStdStr<wchar_t> createTempFileName();

    /// $KIV_ROOT/ProgramData/Dorvane, created with its parents when missing.
    /// Throws std::logic_error "Couldn't get App Data folder" or "Failed to
    /// create Kiv data folder".
    static CStdStr<wchar_t> getDataFolder();
    /// The data folder joined with name, created (one level) when missing;
    /// throws std::logic_error when it cannot be created.
    static CStdStr<wchar_t> getDataSubFolder(const CStdStr<wchar_t>& name);
    /// The data folder followed by "/Logs" (not created here).
    static CStdStr<wchar_t> getLogFolder();
    /// The settings store and the data folder hold secrets: when either is
    /// open to group or others, it is made owner-only (0600 / 0700), with one
    /// WARN line each. Run by each program once its log is open.
    static void tightenPrivateModes();
    /// The registry value "InstallDir" joined with "bin"; "bin" without it.
    static CStdStr<wchar_t> getInstallBinFolder();
    /// $TMPDIR, else /tmp, with a trailing '/'.
    static CStdStr<wchar_t> getTempPath();
    /// This user's temporary base ($XDG_RUNTIME_DIR when it is a private
    /// folder of ours, else getTempPath() + "kiv-<uid>", made 0700), name and
    /// '/': created owner-only; empty unless the base and every level of name
    /// are real folders of this user closed to others.
    static CStdStr<wchar_t> getTempSubFolder(const CStdStr<wchar_t>& name);
    /// The text with its first %TOKEN% replaced by its folder; unchanged when
    /// there is no known token or its folder has no path.
    static CStdStr<wchar_t> expandSpecialFolder(const CStdStr<wchar_t>& text);
    /// The folder for a Windows folder number: a path, a "::{...}" text for a
    /// virtual folder, or empty.
    static CStdStr<wchar_t> getSpecialFolderPath(int csidl);
    /// The target of a symbolic link at path; path itself otherwise (also for
    /// a dangling link).
    static CStdStr<wchar_t> resolveShortcut(const CStdStr<wchar_t>& path);
    /// The name shown for the item: its last path component, "Desktop" for a
    /// blank path, fixed names for the virtual folders; empty when the item
    /// does not exist.
    static CStdStr<wchar_t> getShellDisplayName(const CStdStr<wchar_t>& path);

    // Listing properties and sort orders. Every "\\" of the Windows design
    // is '/' here.

    /// A "::{" shell item; else for a ".lnk" item whether its resolved target
    /// is a folder; else the folder flag; else the root "/" or an existing folder.
    bool isFolder() const;
    /// The constructor's name; else the text after the last '/' when that is
    /// not the first character; else the whole path. Kept once computed.
    CStdStr<wchar_t> getName();
    /// The text after the last '.' of the last path component; empty without one.
    CStdStr<wchar_t> getExtension() const;
    /// The full path of the holding folder ("/" for an item at the root);
    /// empty for the root, a relative name without '/' and shell items.
    CStdStr<wchar_t> getDirectory() const;
    /// The medium identifier of the path (FolderId.h), kept once computed.
    CStdStr<wchar_t> getMediumId();
    /// The text of a listing property ("title", "path", "size", "creationDate", ...);
    /// empty for an unknown name, and for the size and date ones under noDetails.
    CStdStr<wchar_t> getPropertyText(const CStdStr<wchar_t>& property);

    /// The most items one listFolder call appends (a huge tree is cut there).
    static constexpr std::size_t kListFolderLimit = 100000;
    /// Appends one new item, owned by the caller, per entry of folder: the
    /// folders when folders is set, the files when files is set (only those
    /// whose extension, compared without ASCII case, is in filter when filter
    /// is not empty; a leading '.' of a filter entry is ignored), entries
    /// whose name begins with '.' only when hidden is set; descends into the
    /// listed and unlisted folders when recurse is set, each folder (by
    /// device and inode) once. The empty path lists the desktop folder, the
    /// drives folder text the mount points of real file systems; other shell
    /// items hold nothing (nonFileSystem has nothing to add here). False when
    /// the folder cannot be opened (nothing appended).
    static bool listFolder(const CFileTools& folder, std::vector<CFileTools*>& items, bool hidden, bool folders,
                           bool files, bool nonFileSystem, const std::vector<std::wstring>& filter, bool recurse);

    /// Extension with its leading dot in lower case (".mp3") -> media type
    /// name ("audio"); filled by its users before listings, then only read.
    static std::map<std::wstring, std::wstring> mediaTypes;

    /// pathToMediumId of FolderId.h.
    static CStdStr<wchar_t> pathToMediumId(const CStdStr<wchar_t>& path);
    /// mediumIdToPath of FolderId.h: false, path untouched, for an identifier
    /// that no listing made (no "F*", a NUL, a ".." component, a bad escape).
    static bool mediumIdToPath(const CStdStr<wchar_t>& id, CStdStr<wchar_t>& path);

    /// Sorts by the sort text's part before its first comma ("size:desc,...");
    /// an unknown text sorts by name and gives false. Folders go first in
    /// either direction. Every key is read once before sorting and the sort
    /// is stable, so files that change or vanish meanwhile cannot upset it.
    static bool SortFiles(std::vector<CFileTools*>& files, const CStdStr<wchar_t>& sortText);
    /// Whether a goes before b: folders first, then the key (names and
    /// extensions without ASCII case, sizes unsigned, times signed).
    static bool lessByName(CFileTools* a, CFileTools* b);
    static bool greaterByName(CFileTools* a, CFileTools* b);
    static bool lessByExtension(CFileTools* a, CFileTools* b);
    static bool greaterByExtension(CFileTools* a, CFileTools* b);
    static bool lessBySize(CFileTools* a, CFileTools* b);
    static bool greaterBySize(CFileTools* a, CFileTools* b);
    static bool lessByCreationTime(CFileTools* a, CFileTools* b);
    static bool greaterByCreationTime(CFileTools* a, CFileTools* b);
    static bool lessByLastWriteTime(CFileTools* a, CFileTools* b);
    static bool greaterByLastWriteTime(CFileTools* a, CFileTools* b);
    static bool lessByLastAccessTime(CFileTools* a, CFileTools* b);
    static bool greaterByLastAccessTime(CFileTools* a, CFileTools* b);

private:
    CStdStr<wchar_t> m_path;
    CStdStr<wchar_t> m_name;
    CStdStr<wchar_t> m_mediumId;
    FileHandle m_fileHandle{kInvalidFileHandle};
    bool m_folder{false};
    bool m_virtualItem{false};
    bool m_noDetails{false};
};

/// One byte from the handle's position; 0 when none is left.
uint8_t readUInt8(FileHandle handle);
/// Two bytes, first byte high; a byte missing at the end of the file is 0.
uint16_t readUInt16BE(FileHandle handle);
/// Three bytes, first byte high.
uint32_t readUInt24BE(FileHandle handle);
/// Four bytes, first byte high.
uint32_t readUInt32BE(FileHandle handle);
/// Eight bytes, first byte high.
uint64_t readUInt64BE(FileHandle handle);
/// Moves the handle to the 64-bit position high:low from the start; false when the move fails.
bool seekFromStart(FileHandle handle, uint32_t low, uint32_t high);
/// A Windows file time (100 ns units since 1601) as seconds since 1970,
/// truncated toward zero; stored in out and returned.
int64_t fileTimeToTime64(uint64_t fileTime, int64_t& out);

/// True when path names an existing folder (a link to one counts); the
/// helper behind CStdStr<wchar_t>::IsDirectory.
bool kivPathIsDirectory(const std::wstring& path);
/// True when a file or folder exists at path (a dangling link does not); the
/// helper behind CStdStr<wchar_t>::PathExists.
bool kivPathExists(const std::wstring& path);
