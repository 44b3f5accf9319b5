// The search result cache: store, look-up, invalidation by property masks,
// the cap, and its file with the idle save thread.

#include "kiv/search/CSearchCache.h"

#include "SearchCacheVariants.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/store/CSorting.h"
#include "kiv/store/VariantToFileManager.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/RequestTimes.h"
#include "kiv/store/SearchRequest.h"
#include "kiv/store/VariantSerialization.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace kiv::searchcache;

const std::array<const wchar_t*, CSearchCache::kListCount> CSearchCache::kListProperties = {
    L"album",      L"artist",   L"bitrate",  L"country",     L"creationDate", L"duration",     L"durationType",
    L"genre",      L"importedDate", L"mediaType", L"rating", L"sizeType",     L"title",        L"trackNumber",
    L"virtualPath", L"volumeNumber", L"width", L"year",       L"yearDecade"};

// Not one bit each: four properties share the bits of two others, so their
// changes drop each other's results.
const std::array<uint32_t, CSearchCache::kListCount> CSearchCache::kListMasks = {
    0x1,   0x2,   0x4,   0x6,   0x8,   0x10,   0x20,   0x40,   0x60,  0x80,
    0x100, 0x200, 0x400, 0x600, 0x800, 0x1000, 0x2000, 0x4000, 0x6000};

namespace {

const wchar_t* const kSettingsKey = L"Software\\Dorvane\\Kiv\\KivMedia";
/// Masks at or above this are the all-bits mask of invalidate_all().
constexpr uint32_t kClearAllMask = 0xE665;

/// The tokens of a groupBy or sortBy text (separated by commas and blanks).
std::vector<std::wstring> tokens(const std::wstring& text)
{
    std::vector<std::wstring> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find_first_not_of(L", ", i);
        if (start == std::wstring::npos) break;
        std::size_t end = text.find_first_of(L", ", start);
        if (end == std::wstring::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        i = end;
    }
    return out;
}

/// name cut at a "." and then a ":" that stand after its first character.
std::wstring propertyPart(std::wstring name)
{
    const std::size_t dot = name.find(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    const std::size_t colon = name.find(L':');
    if (colon != std::wstring::npos && colon > 0) name.erase(colon);
    return name;
}

int listIndex(const std::wstring& property)
{
    for (std::size_t i = 0; i < CSearchCache::kListCount; ++i)
        if (property == CSearchCache::kListProperties[i]) return static_cast<int>(i);
    return -1;
}

std::size_t settingOr(const wchar_t* name, std::size_t fallback)
{
    DWORD value = 0;
    if (readRegistryDWORD(kSettingsKey, name, value) && value != 0) return value;
    return fallback;
}

/// The serializer's bytes in memory, so that the file is written in one go and synced.
class ByteSink : public IVariantStream {
public:
    int32_t write(const void* buffer, int32_t length, int) override
    {
        const auto* p = static_cast<const char*>(buffer);
        bytes.append(p, p + length);
        return length;
    }
    int32_t read(void*, int32_t, int) override { return -1; }
    std::string bytes;
};

/// Writes bytes to path and syncs it; false (errno kept) on any failure.
bool writeSynced(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    return ::close(fd) == 0;
}

} // namespace

CSearchCache::CSearchCache(CKivMediaApp* app, Options options) : m_app(app), m_options(std::move(options))
{
    if (m_options.maxEntries == 0) m_options.maxEntries = settingOr(L"searchCacheMaxEntries", kDefaultMaxEntries);
    if (m_options.maxBytes == 0) m_options.maxBytes = settingOr(L"searchCacheMaxBytes", kDefaultMaxBytes);
    if (!m_options.tick) m_options.tick = [] { return kiv::platform::GetTickCount(); };
    if (m_options.memoryOnly) return;
    if (!m_options.filePath.empty()) {
        m_filePath = m_options.filePath;
    } else {
        try {
            m_filePath = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2/QueryCache.bin";
        } catch (...) {
            logError(L"[CSearchCache::CSearchCache] Cannot access data folder");
            return;
        }
    }
    if (!m_options.idleSource) m_options.idleSource = kiv::platform::makeSystemIdleSource();
    readFile();
    m_thread = std::thread(&CSearchCache::saveThread, this);
}

CSearchCache::CSearchCache(CKivMediaApp* app) : CSearchCache(app, Options()) {}

CSearchCache::~CSearchCache()
{
    {
        std::lock_guard<std::mutex> guard(m_signalLock);
        m_stop = true;
    }
    m_signal.notify_all();
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    clearLocked();
}

std::shared_ptr<CSearchCache> CSearchCache::of(CKivMediaApp* app)
{
    if (!app) return nullptr;
    return std::dynamic_pointer_cast<CSearchCache>(app->getSearchCache());
}

std::wstring CSearchCache::normalizeKey(const std::wstring& key)
{
    // Count separators from the end: count, start, sortBy and groupBy hold
    // no "/" in a cacheable request, while q (before fields) may.
    std::size_t end = key.size();
    for (int i = 0; i < 4; ++i) {
        const std::size_t slash = end == 0 ? std::wstring::npos : key.rfind(L'/', end - 1);
        if (slash == std::wstring::npos) return key;
        end = slash;
    }
    // end: the "/" after fields; the one before it starts the component.
    if (end == 0) return key;
    const std::size_t before = key.rfind(L'/', end - 1);
    if (before == std::wstring::npos) return key;
    return key.substr(0, before) + key.substr(end);
}

std::unique_ptr<CResult> CSearchCache::getResult(const std::wstring& key)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_map.find(normalizeKey(key));
    if (found == m_map.end()) return nullptr;
    if (!isCurrent(found->second)) {
        dropEntry(found);
        return nullptr;
    }
    touch(found->second);
    return std::make_unique<CResult>(*found->second.result);
}

bool CSearchCache::isCurrent(const Entry& entry)
{
    return !entry.validity.untilWrite || entry.validity.generation == DBConnection::writeGeneration();
}

CSearchCache::Entry* CSearchCache::entryFor(const std::wstring& key, Validity validity)
{
    const std::wstring lookup = normalizeKey(key);
    // What this search read may predate the write, or the commit behind a
    // drop since it began: keep nothing of it, nor a part it kept before.
    if ((validity.untilWrite && validity.generation != DBConnection::writeGeneration()) ||
        (validity.invalidations != Validity::kNotRead && validity.invalidations != m_generation)) {
        const auto found = m_map.find(lookup);
        if (found != m_map.end()) dropEntry(found);
        return nullptr;
    }
    Entry& entry = storeEntry(lookup);
    if (entry.validity.untilWrite != validity.untilWrite || entry.validity.generation != validity.generation) {
        // A part kept by a search of another generation is not this one's.
        entry.result.reset();
        entry.records.clear();
        entry.validity = validity;
    }
    return &entry;
}

CSearchCache::Entry& CSearchCache::storeEntry(const std::wstring& lookupKey)
{
    auto [it, inserted] = m_map.try_emplace(lookupKey);
    if (inserted) it->second.lru = m_lru.insert(m_lru.end(), lookupKey);
    else touch(it->second);
    return it->second;
}

void CSearchCache::touch(Entry& entry)
{
    m_lru.splice(m_lru.end(), m_lru, entry.lru);
}

void CSearchCache::account(Entry& entry)
{
    m_bytes -= entry.bytes;
    entry.bytes = entry.result->approximateBytes() + (entry.lru->size() + 1) * sizeof(wchar_t) * 2;
    for (const auto& records : entry.records)
        entry.bytes += approximateVariantBytes(records->fieldNames) + approximateVariantBytes(records->items);
    m_bytes += entry.bytes;
}

void CSearchCache::evict()
{
    // The newest entry stays even when it alone is over the byte cap.
    while (m_map.size() > 1 && (m_map.size() > m_options.maxEntries || m_bytes > m_options.maxBytes))
        dropEntry(m_map.find(m_lru.front()));
}

void CSearchCache::addGroupResult(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key,
                                  const VARIANT& groups, int32_t returnedGroups, int32_t groupTotal,
                                  Validity validity)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Entry* kept = entryFor(key, validity);
        if (!kept) return;
        Entry& entry = *kept;
        try {
            if (entry.result) entry.result->setGroups(groups, returnedGroups, groupTotal);
            else entry.result = std::make_unique<CResult>(groups, returnedGroups, groupTotal);
        } catch (...) {
            if (!entry.result) removeResult(key);
            throw;
        }
        account(entry);
        registerDependencies(tree, request, key);
        ++m_version;
        evict();
    }
    m_saved.store(false);
}

void CSearchCache::addItemResult(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key,
                                 const CResult::Positions& positions, int32_t returnedItems, int32_t itemTotal,
                                 Validity validity)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Entry* kept = entryFor(key, validity);
        if (!kept) return;
        Entry& entry = *kept;
        if (entry.result) entry.result->setItems(positions, returnedItems, itemTotal);
        else entry.result = std::make_unique<CResult>(positions, returnedItems, itemTotal);
        // Records belong to the positions they were read for.
        entry.records.clear();
        account(entry);
        registerDependencies(tree, request, key);
        ++m_version;
        evict();
    }
    m_saved.store(false);
}

CSearchCache::ItemRecords::ItemRecords()
{
    VariantInit(&fieldNames);
    VariantInit(&items);
}

CSearchCache::ItemRecords::~ItemRecords()
{
    VariantClear(&fieldNames);
    VariantClear(&items);
}

void CSearchCache::addItemRecords(const std::wstring& key, const CResult::Positions& positions,
                                  const std::wstring& fields, uint64_t generation, const VARIANT& fieldNames,
                                  const VARIANT& items)
{
    // Copied before the lock: a page holds thousands of values.
    auto records = std::make_shared<ItemRecords>();
    records->fields = fields;
    records->generation = generation;
    if (VariantCopy(&records->fieldNames, &fieldNames) < 0 || VariantCopy(&records->items, &items) < 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_map.find(normalizeKey(key));
    if (found == m_map.end() || !found->second.result || found->second.result->positions != positions) return;
    auto& kept = found->second.records;
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& k) { return k->fields == fields; }), kept.end());
    kept.push_back(std::move(records));
    if (kept.size() > kRecordsPerEntry) kept.erase(kept.begin());
    account(found->second);
    evict();
}

bool CSearchCache::copyItemRecords(const std::wstring& key, const std::wstring& fields, VARIANT* fieldNames,
                                   VARIANT* items)
{
    std::shared_ptr<const ItemRecords> records;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_map.find(normalizeKey(key));
        if (found == m_map.end()) return false;
        for (const auto& kept : found->second.records)
            if (kept->fields == fields) records = kept;
    }
    // Any write since the records were read may have changed one of them
    // (a property no key list tracks, a file's path or size): read anew.
    if (!records || records->generation != DBConnection::writeGeneration()) return false;
    VARIANT names;
    VARIANT list;
    VariantInit(&names);
    VariantInit(&list);
    if (VariantCopy(&names, &records->fieldNames) < 0 || VariantCopy(&list, &records->items) < 0) {
        VariantClear(&names);
        VariantClear(&list);
        return false;
    }
    VariantClear(fieldNames);
    VariantClear(items);
    *fieldNames = names;
    *items = list;
    return true;
}

void CSearchCache::registerDependencies(const CBinaryTree* tree, SearchRequest& request, const std::wstring& key)
{
    for (const std::wstring& token : tokens(request.getGroupBy())) addKeyToPropertyList(key, token);
    for (const std::wstring& token : tokens(request.getSortBy())) addKeyToPropertyList(key, token);
    registerTreeDependencies(tree, key);
}

void CSearchCache::registerTreeDependencies(const CBinaryTree* node, const std::wstring& key)
{
    // Iterative: a deep tree of ANDs and ORs must not exhaust the stack.
    std::vector<const CBinaryTree*> pending{node};
    while (!pending.empty()) {
        const CBinaryTree* n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->m_operator == L"AND" || n->m_operator == L"OR") {
            pending.push_back(n->m_right.get());
            pending.push_back(n->m_left.get());
            continue;
        }
        for (const std::wstring& name : n->getValues()) addKeyToPropertyList(key, name);
    }
}

void CSearchCache::addKeyToPropertyList(const std::wstring& key, const std::wstring& name)
{
    const int index = listIndex(propertyPart(name));
    if (index < 0) return;
    auto& list = m_lists[static_cast<std::size_t>(index)];
    if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    auto found = m_map.find(normalizeKey(key));
    if (found == m_map.end()) return;
    auto& keys = found->second.requestKeys;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

void CSearchCache::removeResult(const std::wstring& key)
{
    const auto found = m_map.find(normalizeKey(key));
    if (found != m_map.end()) eraseEntry(found);
}

void CSearchCache::eraseEntry(std::map<std::wstring, Entry>::iterator entry)
{
    m_bytes -= entry->second.bytes;
    m_lru.erase(entry->second.lru);
    m_map.erase(entry);
}

void CSearchCache::dropEntry(std::map<std::wstring, Entry>::iterator entry)
{
    for (const std::wstring& requestKey : entry->second.requestKeys)
        for (auto& list : m_lists) list.erase(std::remove(list.begin(), list.end(), requestKey), list.end());
    eraseEntry(entry);
}

void CSearchCache::invalidate(uint32_t mask, bool deleteFile)
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (mask == 0) return;
        // Also with nothing to drop: a search under way must not keep what it
        // read before the commit behind this call.
        ++m_generation;
        if (m_map.empty()) return;
        // Under the lock, with the generation moved on and the saved flag
        // cleared: a save whose snapshot was taken before cannot put the dropped
        // results back on disk, and the next idle pass writes what is left.
        ++m_version;
        m_saved.store(false);
        if (deleteFile) removeFileLocked();
        const std::size_t before = m_bytes;
        if (mask >= kClearAllMask) {
            clearLocked();
        } else {
            for (std::size_t i = 0; i < kListCount; ++i) {
                if ((kListMasks[i] & mask) == 0) continue;
                for (const std::wstring& key : m_lists[i]) removeResult(key);
                m_lists[i].clear();
            }
        }
        dropped = before - m_bytes;
    }
    releaseDropped(dropped);
}

void CSearchCache::clear(bool deleteFile)
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_generation;
        ++m_version;
        if (deleteFile) removeFileLocked();
        dropped = m_bytes;
        clearLocked();
    }
    releaseDropped(dropped);
}

void CSearchCache::releaseDropped(std::size_t bytes) const
{
    // A dropped cache is many small blocks, which the allocator keeps aside
    // unmerged until a larger request merges them all: that request, a
    // player's next page, would wait for the whole drop. The writer whose
    // commit dropped them merges them now, outside the lock.
    if (bytes >= m_options.trimAfterBytes && m_options.trimAfterBytes > 0) malloc_trim(0);
}

void CSearchCache::clearLocked()
{
    m_map.clear();
    m_lru.clear();
    m_bytes = 0;
    for (auto& list : m_lists) list.clear();
}

void CSearchCache::removeFileLocked()
{
    if (!m_filePath.empty()) CFileTools::removePath(m_filePath);
}

uint64_t CSearchCache::invalidations()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_generation;
}

std::size_t CSearchCache::size()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_map.size();
}

std::size_t CSearchCache::bytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
}

std::vector<std::wstring> CSearchCache::keyList(std::size_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return index < kListCount ? m_lists[index] : std::vector<std::wstring>();
}

void CSearchCache::toVariant(VARIANT& out)
{
    VARIANT* root = makeVariantArray(out, 2);
    std::lock_guard<std::mutex> guard(m_lock);
    // A result valid until the next write means nothing to a later process:
    // neither it nor its keys reach the file.
    const auto saved = [this](const std::wstring& requestKey) {
        const auto found = m_map.find(normalizeKey(requestKey));
        return found == m_map.end() || !found->second.validity.untilWrite;
    };
    std::size_t savedEntries = 0;
    for (const auto& [key, entry] : m_map) savedEntries += entry.validity.untilWrite ? 0 : 1;
    if (savedEntries > 0) {
        VARIANT* entries = makeVariantArray(root[0], static_cast<ULONG>(savedEntries));
        ULONG i = 0;
        for (const auto& [key, entry] : m_map) {
            if (entry.validity.untilWrite) continue;
            VARIANT* pair = makeVariantArray(entries[i++], 2);
            setText(pair[0], key);
            entry.result->toVariant(pair[1]);
        }
    }
    VARIANT* lists = makeVariantArray(root[1], kListCount);
    for (std::size_t l = 0; l < kListCount; ++l) {
        std::vector<const std::wstring*> keysSaved;
        for (const std::wstring& key : m_lists[l])
            if (saved(key)) keysSaved.push_back(&key);
        if (keysSaved.empty()) continue;
        VARIANT* keys = makeVariantArray(lists[l], static_cast<ULONG>(keysSaved.size()));
        for (std::size_t k = 0; k < keysSaved.size(); ++k) setText(keys[k], *keysSaved[k]);
    }
}

void CSearchCache::FromVariant(const VARIANT& v)
{
    std::lock_guard<std::mutex> guard(m_lock);
    clearLocked();
    ++m_version;
    try {
        VUtil::checkType(v, VT_ARRAY | VT_VARIANT, L"CSearchCache::FromVariant");
        if (!v.parray || !v.parray->pvData) throw VekInvalidParameterException(L"source empty");
        ULONG n = 0;
        const VARIANT* root = variantElements(v, n);
        if (n < 2) throw VekInvalidParameterException(L"Array length < 2");
        ULONG count = 0;
        if (const VARIANT* entries = variantElements(root[0], count)) {
            for (ULONG i = 0; i < count; ++i) {
                ULONG two = 0;
                const VARIANT* pair = variantElements(entries[i], two);
                if (!pair || two < 2 || pair[0].vt != VT_BSTR || pair[1].vt != (VT_ARRAY | VT_VARIANT)) continue;
                std::unique_ptr<CResult> result = CResult::fromVariant(pair[1]);
                if (!result) continue;
                const std::wstring key(pair[0].bstrVal, SysStringLen(pair[0].bstrVal));
                Entry& entry = storeEntry(key);
                entry.result = std::move(result);
                account(entry);
            }
        }
        ULONG listCount = 0;
        if (const VARIANT* lists = variantElements(root[1], listCount)) {
            for (ULONG l = 0; l < std::min<ULONG>(listCount, kListCount); ++l) {
                ULONG keyCount = 0;
                const VARIANT* keys = variantElements(lists[l], keyCount);
                for (ULONG k = 0; k < keyCount; ++k) {
                    if (keys[k].vt != VT_BSTR) continue;
                    const std::wstring key(keys[k].bstrVal, SysStringLen(keys[k].bstrVal));
                    m_lists[l].push_back(key);
                    auto found = m_map.find(normalizeKey(key));
                    if (found != m_map.end()) found->second.requestKeys.push_back(key);
                }
            }
        }
    } catch (const VekException& e) {
        logWarn(L"CSearchCache::FromVariant variant not in the right format, %ls", e.getMessage());
        // Entries read before the fault would have no key lists, so no
        // invalidation could ever drop them: nothing of the file is kept.
        clearLocked();
    }
    evict();
}

bool CSearchCache::writeFile()
{
    if (m_filePath.empty()) return false;
    // One save at a time: they share the temporary file.
    std::lock_guard<std::mutex> writing(m_writeLock);
    uint64_t generation = 0;
    uint64_t version = 0;
    VARIANT snapshot;
    VariantInit(&snapshot);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        generation = m_generation;
        version = m_version;
    }
    // The snapshot takes the lock again itself; a change in between moves the counters.
    toVariant(snapshot);
    logInfo(L" -- CSearchCache :: Write cache to binary file");
    ByteSink sink;
    const bool encoded = writeVariant(sink, snapshot);
    VariantClear(&snapshot);
    if (!encoded) {
        logError(L" -- CSearchCache :: the cache could not be encoded; the file is kept");
        return false;
    }
    const std::string target = kiv::platform::wideToFileName(m_filePath);
    const std::string temporary = target + ".tmp";
    if (!writeSynced(temporary, sink.bytes)) {
        logError(L" -- CSearchCache :: cannot write %ls.tmp (%hs); the file is kept", m_filePath.c_str(),
                 std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    if (m_options.beforeReplace) m_options.beforeReplace();
    std::lock_guard<std::mutex> guard(m_lock);
    if (generation != m_generation) {
        // Results were dropped since the snapshot: it must not reach the disk.
        ::unlink(temporary.c_str());
        logInfo(L" -- CSearchCache :: Write cache dropped (invalidated meanwhile)");
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        logError(L" -- CSearchCache :: cannot replace %ls (%hs)", m_filePath.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    if (version == m_version) m_saved.store(true);
    logInfo(L" -- CSearchCache :: Write cache done");
    return true;
}

void CSearchCache::readFile()
{
    if (m_filePath.empty()) return;
    VariantToFileManager file(m_filePath);
    VARIANT v;
    VariantInit(&v);
    if (file.openForRead()) {
        logInfo(L" -- CSearchCache :: Read cache from binary file");
        readVariant(file, v);
        file.close();
    } else if (::access(kiv::platform::wideToFileName(m_filePath).c_str(), F_OK) != 0) {
        return;
    }
    // An empty or unreadable file leaves VT_EMPTY: the format check logs it.
    FromVariant(v);
    VariantClear(&v);
    // What was read is what the file holds.
    m_saved.store(true);
}

bool CSearchCache::idle()
{
    const uint32_t now = m_options.tick();
    const uint32_t idleMs = m_options.idleMs;
    if (m_options.idleSource && !kiv::platform::isIdleFor(*m_options.idleSource, idleMs)) return false;
    // Each time is read under the activity lock by its getter.
    return now - getLastRequestTime() >= idleMs && now - getLastClientRequestTime() >= idleMs;
}

void CSearchCache::saveThread()
{
    std::unique_lock<std::mutex> signal(m_signalLock);
    while (!m_stop) {
        signal.unlock();
        const bool stopping = m_app && m_app->isStopping();
        if (!m_saved.load() && !stopping && idle()) writeFile();
        signal.lock();
        m_signal.wait_for(signal, std::chrono::milliseconds(m_options.waitMs), [this] { return m_stop; });
    }
    signal.unlock();
    if (!m_saved.load()) writeFile();
}

bool isTrackedProperty(const std::wstring& name)
{
    const std::size_t dot = name.find(L'.');
    if (dot != std::wstring::npos && dot > 0) return CSorting::isSortedProperty(name.substr(0, dot));
    const std::size_t colon = name.find(L':');
    if (colon != std::wstring::npos && colon > 0) {
        if (name.find(L"random", colon) != std::wstring::npos) return false;
        return CSorting::isSortedProperty(name.substr(0, colon));
    }
    return CSorting::isSortedProperty(name);
}

namespace {

/// Tags and playlist membership are rows of the library that no key list
/// follows: what depends on them may answer only until the next write.
bool isTrackedOrWriteBound(const std::wstring& name)
{
    const std::wstring property = propertyPart(name);
    return isTrackedProperty(name) || property == L"tags" || property == L"playlist";
}

/// Whether every property of the tree (not null) is accepted.
bool treeNamesAre(const CBinaryTree* node, bool (*accepted)(const std::wstring&))
{
    std::vector<const CBinaryTree*> pending{node};
    while (!pending.empty()) {
        const CBinaryTree* n = pending.back();
        pending.pop_back();
        if (!n) return false;
        if (n->m_operator == L"AND" || n->m_operator == L"OR") {
            pending.push_back(n->m_left.get());
            pending.push_back(n->m_right.get());
            continue;
        }
        const std::list<std::wstring> names = n->getValues();
        if (names.empty()) return false;
        for (const std::wstring& name : names)
            if (!accepted(name)) return false;
    }
    return true;
}

bool requestNamesAre(const CBinaryTree* tree, SearchRequest& request, bool (*accepted)(const std::wstring&))
{
    if (!request.getSharedTo().empty()) return false;
    if (request.getSortBy().find(L"random") != std::wstring::npos) return false;
    for (const std::wstring& token : tokens(request.getGroupBy()))
        if (!accepted(token)) return false;
    for (const std::wstring& token : tokens(request.getSortBy()))
        if (!accepted(token)) return false;
    return treeNamesAre(tree, accepted);
}

} // namespace

bool isTrackedTree(const CBinaryTree* node)
{
    return treeNamesAre(node, isTrackedProperty);
}

bool isCacheable(const CBinaryTree* tree, SearchRequest& request)
{
    return requestNamesAre(tree, request, isTrackedProperty);
}

bool isCacheableUntilWrite(const CBinaryTree* tree, SearchRequest& request)
{
    return !isCacheable(tree, request) && requestNamesAre(tree, request, isTrackedOrWriteBound);
}
