#pragma once
// The search result cache: one per process, shared by every searching
// thread. Results are kept under the request key without its fields
// component, registered in one key list per sorted property, dropped by the
// store's invalidation masks, capped in entries and bytes (least recently
// used out first), and saved to QueryCache.bin by a thread of its own when
// the machine and the library have been idle for a while. A result that
// depends on a property no key list tracks (tags, playlists) lives in memory only and
// answers only while no write has been committed since its search began.

#include "kiv/search/CResult.h"
#include "kiv/store/ISearchResultCache.h"

#include "kiv/platform/IdleSource.h"
#include "kiv/platform/OleAuto.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CBinaryTree;
class CKivMediaApp;
class SearchRequest;

/// How long a stored result answers. Tracked (the default): until an
/// invalidation of a property it depends on. Until a write: only while
/// DBConnection::writeGeneration() is still generation, the count read
/// before the search read anything; never put in the file. Either way a
/// part is kept only while CSearchCache::invalidations() is still
/// invalidations, read before the search read anything (kNotRead: not
/// checked): a commit drops results after its rows are in the file, so a
/// search that read before it would otherwise put its older answer back.
struct SearchCacheValidity {
    static constexpr uint64_t kNotRead = ~uint64_t{0};
    bool untilWrite{false};
    uint64_t generation{0};
    uint64_t invalidations{kNotRead};
};

class CSearchCache : public ISearchResultCache {
public:
    /// The nineteen sorted properties in key-list order, and their masks.
    static constexpr std::size_t kListCount = 19;
    static const std::array<const wchar_t*, kListCount> kListProperties;
    static const std::array<uint32_t, kListCount> kListMasks;

    struct Options {
        /// The cache file; empty: "<data folder>/KivMediaV2/QueryCache.bin".
        std::wstring filePath;
        /// Without a file: memory only, no save thread (tests of the map).
        bool memoryOnly{false};
        /// The user's idle time; null: the machine's own source.
        std::shared_ptr<kiv::platform::IdleSource> idleSource;
        /// The millisecond tick; null: GetTickCount.
        std::function<uint32_t()> tick;
        /// Idle time that allows a save, and the save thread's pause between checks.
        uint32_t idleMs{120000};
        uint32_t waitMs{120000};
        /// The cap; 0 takes the settings "searchCacheMaxEntries" and
        /// "searchCacheMaxBytes" under Software\Dorvane\Kiv\KivMedia, else the defaults.
        std::size_t maxEntries{0};
        std::size_t maxBytes{0};
        /// A drop of at least this many bytes of results gives the freed
        /// memory back to the allocator at once (see invalidate).
        std::size_t trimAfterBytes{kDefaultTrimAfterBytes};
        /// Called by a save between writing the temporary file and replacing
        /// the cache file (tests use it to land a change in that window).
        std::function<void()> beforeReplace;
    };
    static constexpr std::size_t kDefaultMaxEntries = 5000;
    static constexpr std::size_t kDefaultMaxBytes = 64u * 1024u * 1024u;
    static constexpr std::size_t kRecordsPerEntry = 3;
    static constexpr std::size_t kDefaultTrimAfterBytes = 1024u * 1024u;

    /// Reads the file and starts the save thread (unless memoryOnly or the
    /// data folder is missing). app (may be null) gives the stopping flag.
    CSearchCache(CKivMediaApp* app, Options options);
    /// The same with the default options.
    explicit CSearchCache(CKivMediaApp* app);
    /// Stops the save thread, which first writes what is unsaved; the file stays.
    ~CSearchCache() override;
    CSearchCache(const CSearchCache&) = delete;
    CSearchCache& operator=(const CSearchCache&) = delete;

    /// The cache of an application (null without one).
    static std::shared_ptr<CSearchCache> of(CKivMediaApp* app);

    using Validity = SearchCacheValidity;

    /// A copy of the cached result of the request key, or null.
    std::unique_ptr<CResult> getResult(const std::wstring& key);
    /// Stores the groups part (an existing entry of the same validity keeps its items part).
    void addGroupResult(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key, const VARIANT& groups,
                        int32_t returnedGroups, int32_t groupTotal, Validity validity = {});
    /// Stores the items part (an existing entry of the same validity keeps its groups part).
    void addItemResult(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key,
                       const CResult::Positions& positions, int32_t returnedItems, int32_t itemTotal,
                       Validity validity = {});
    /// Keeps the page of item records that a search built for the entry's
    /// positions (a copy), for requests that ask the same fields; an entry
    /// keeps the records of up to kRecordsPerEntry field lists (the media
    /// server counts a container with two fields and lists it with all of
    /// them), the least recently kept out first. generation:
    /// DBConnection::writeGeneration() read before the records were. Nothing
    /// is kept when the entry is gone or holds other positions meanwhile.
    /// Records live in memory only: the file keeps positions alone.
    void addItemRecords(const std::wstring& key, const CResult::Positions& positions, const std::wstring& fields,
                        uint64_t generation, const VARIANT& fieldNames, const VARIANT& items);
    /// Copies the records kept for the request key into fieldNames and items
    /// when they were made for these fields and nothing has been written to
    /// the library since; false (outputs untouched) otherwise.
    bool copyItemRecords(const std::wstring& key, const std::wstring& fields, VARIANT* fieldNames, VARIANT* items);
    void invalidate(uint32_t mask, bool deleteFile) override;
    /// Counts the invalidations and clears so far.
    uint64_t invalidations();
    void clear(bool deleteFile);

    /// The request key less its fields component (the fifth from the end).
    static std::wstring normalizeKey(const std::wstring& key);

    /// [entries, key lists], the file's tree.
    void toVariant(VARIANT& out);
    /// Replaces the content by the tree's; a wrong shape logs a WARN and leaves the cache empty.
    void FromVariant(const VARIANT& v);
    /// Writes the file through a temporary one; true when it was replaced.
    bool writeFile();
    void readFile();

    /// State for tests and the save thread.
    bool isSaved() const { return m_saved.load(); }
    std::size_t size();
    std::size_t bytes();
    std::vector<std::wstring> keyList(std::size_t index);
    const std::wstring& filePath() const { return m_filePath; }

private:
    /// One page of item records as the search answered them.
    struct ItemRecords {
        ItemRecords();
        ~ItemRecords();
        ItemRecords(const ItemRecords&) = delete;
        ItemRecords& operator=(const ItemRecords&) = delete;
        std::wstring fields;
        uint64_t generation{0};
        VARIANT fieldNames;
        VARIANT items;
    };
    struct Entry {
        std::unique_ptr<CResult> result;
        /// Shared, so that a hit copies them outside the cache's lock; one
        /// per field list, the most recently kept last.
        std::vector<std::shared_ptr<const ItemRecords>> records;
        std::list<std::wstring>::iterator lru;
        std::size_t bytes{0};
        /// The request keys (fields included) registered for this entry.
        std::vector<std::wstring> requestKeys;
        Validity validity;
    };

    void saveThread();
    bool idle();
    Entry& storeEntry(const std::wstring& lookupKey);
    /// The entry of the request key made ready for a part of this validity
    /// (a part of another search generation is dropped first); null when a
    /// write has already come since the search began, so nothing may be kept.
    Entry* entryFor(const std::wstring& key, Validity validity);
    /// Whether the entry may still answer.
    static bool isCurrent(const Entry& entry);
    void touch(Entry& entry);
    void account(Entry& entry);
    void evict();
    /// Drops the entry of a request key (fields included).
    void removeResult(const std::wstring& key);
    void eraseEntry(std::map<std::wstring, Entry>::iterator entry);
    /// eraseEntry, and its request keys out of the key lists.
    void dropEntry(std::map<std::wstring, Entry>::iterator entry);
    void registerDependencies(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key);
    void registerTreeDependencies(const CBinaryTree* node, const std::wstring& key);
    void addKeyToPropertyList(const std::wstring& key, const std::wstring& name);
    void clearLocked();
    /// Gives the memory of a drop of bytes back to the allocator when it is
    /// at least trimAfterBytes; called without the lock.
    void releaseDropped(std::size_t bytes) const;
    void removeFileLocked();

    CKivMediaApp* m_app{nullptr};
    Options m_options;
    std::wstring m_filePath;

    std::mutex m_lock;
    std::map<std::wstring, Entry> m_map;
    /// Least recently used first.
    std::list<std::wstring> m_lru;
    std::size_t m_bytes{0};
    std::array<std::vector<std::wstring>, kListCount> m_lists;
    /// Counts invalidations and clears: a save whose snapshot predates one is not put on disk.
    uint64_t m_generation{0};
    /// Counts every change: the saved flag is set only when none came during the write.
    uint64_t m_version{0};
    std::atomic<bool> m_saved{true};

    std::mutex m_writeLock;
    std::mutex m_signalLock;
    std::condition_variable m_signal;
    bool m_stop{false};
    std::thread m_thread;
};

/// Whether a request's result may be cached: no share target, no random
/// order, and grouping, order and every condition on sorted properties.
bool isCacheable(const CBinaryTree* tree, SearchRequest& request);
/// Whether a request that is not cacheable may be cached until the next
/// write: the same, with tags and playlist allowed beside the sorted properties.
bool isCacheableUntilWrite(const CBinaryTree* tree, SearchRequest& request);
bool isTrackedProperty(const std::wstring& name);
bool isTrackedTree(const CBinaryTree* node);
