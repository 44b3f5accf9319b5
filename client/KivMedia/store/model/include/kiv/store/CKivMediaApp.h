#pragma once
// The media library's application object. This header holds its database
// part so far: the schema of a login's file with its presets, the clean-up
// of unused values, and the upgrade object it keeps; the rest of the
// application joins it here as it is built.

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AutoReleaseConnection;
class CUpgrade;
class MediaAutoReleaseConnection;

class CKivMediaApp {
public:
    /// An application without an upgrade object; the automatic-tags flag
    /// read from the settings.
    CKivMediaApp();
    virtual ~CKivMediaApp();
    CKivMediaApp(const CKivMediaApp&) = delete;
    CKivMediaApp& operator=(const CKivMediaApp&) = delete;

    /// The file settings (cache size, TRUNCATE journal, synchronous OFF), each
    /// its own statement, results not checked. 0.
    static int32_t setDatabasePragmas(AutoReleaseConnection& holder);
    /// The 23 tables with their 25 indexes, then the 19 sort tables. 0.
    static int32_t createTables(AutoReleaseConnection& holder);
    /// The property-name and node-name presets (kept where they exist). S_OK or E_FAIL.
    static int32_t createPropNames(AutoReleaseConnection& holder);
    /// The extension presets, or the records of the setting "defaultExtensions"
    /// instead when it is set; a failing row is logged and skipped. S_OK.
    static int32_t createExtensions(AutoReleaseConnection& holder);
    /// Replaces the rows of sqlite_stat1 by the 94 presets. 0.
    static int32_t setPlannerStatistics(AutoReleaseConnection& holder);
    /// Deletes the values that no property uses; an error is logged. 0.
    static int32_t clearUnlinkedValues(AutoReleaseConnection& holder);

    /// Opens the login's file through the module's database manager (adding
    /// the login when new) and gives a file without schema its tables,
    /// triggers, presets and version; a file with schema gets only the
    /// upgrade. S_OK, or E_FAIL when the file cannot be probed (nothing is
    /// written) or its presets fail (the file is deleted). Throws
    /// VekAccessDeniedException (403) when a transaction cannot be begun,
    /// and what getNewDBConnection throws. It begins transactions of its
    /// own: never call it while holding the transaction gate of that file.
    HRESULT buildDBScheme(const std::wstring& login);

    /// The upgrade object made by the last buildDBScheme (null before).
    std::shared_ptr<CUpgrade> getUpgrade() const;

    /// The virtual path of a file: "<RootPathID>/<root's last component>"
    /// and one "/<name>" per folder level between the root and the file's
    /// folder, for the first root folder (in path order) of the holder's
    /// database that holds the file and is indexed for the media type's kind.
    /// Outside every root: "__kiv__/<folder name>" when fallback is set, else
    /// empty; also empty for a path that does not exist. Reads the root
    /// folders once per database until clearRootFolderTable.
    std::wstring computeVirtualPath(MediaAutoReleaseConnection& holder, const std::wstring& path,
                                    const std::wstring& mediaType, bool fallback);
    /// Forgets the root folders read so far (root folders were changed).
    void clearRootFolderTable();

    /// The tag-writing flag: whether edited properties may be written back
    /// into the media files' own tags (off until a client enables it).
    bool isTagWritingEnabled() const { return m_tagWriting.load(); }
    void setTagWritingEnabled(bool enabled) { m_tagWriting.store(enabled); }

    /// The automatic-tags flag: each medium gets its file extension as a tag
    /// (the DWORD setting "autoTags" present and not 0 when the application
    /// was made).
    bool isAutoTagsEnabled() const { return m_autoTags.load(); }
    void setAutoTagsEnabled(bool enabled) { m_autoTags.store(enabled); }
    /// Folder monitoring: whether the root folders are watched for changes;
    /// off only when the setting "kivMedia.monitoring.enabled" under
    /// Software\Dorvane\Kiv\Config is "false" (read at construction).
    bool isMonitoringEnabled() const { return m_monitoringEnabled.load(); }
    void setMonitoringEnabled(bool enabled) { m_monitoringEnabled.store(enabled); }
    /// Pushes the sink's commit command. 0.
    static int32_t queueCommit();
    /// A file was moved or renamed: pushes the path change of its medium,
    /// then a commit. 0.
    static int32_t changeMediumPath(const std::wstring& oldPath, const std::wstring& newPath);

private:
    /// Replaces the upgrade object by a new one and returns it.
    std::shared_ptr<CUpgrade> newUpgrade();

    std::atomic<bool> m_tagWriting{false};
    std::atomic<bool> m_autoTags{false};
    static bool readMonitoringSetting();
    std::atomic<bool> m_monitoringEnabled{readMonitoringSetting()};

    mutable std::mutex m_upgradeLock;
    std::shared_ptr<CUpgrade> m_upgrade;

    /// Database file to (root folder path to (media kind to RootPathID)):
    /// root ids are numbered per database, so each keeps its own table.
    std::map<std::wstring, std::map<std::wstring, std::map<std::wstring, int64_t>>> m_rootFolderTable;
    std::mutex m_rootFolderLock;
};
