/*
 * Holds what all media sources share: the scan thread, the map of known files and the maps queued
 * for the library. onMedium counts a file in pass 0; in pass 1 it lets classify compare the file
 * with m_known and queues an addition, an update or just a link to the user. classify also marks
 * the file as seen, and pushDeletions later queues the paths left without a mark. So the known
 * files must be set before a walk, and deletions pushed only after a complete one. m_sourceMutex
 * guards the map.
 */
#include "kiv/indexing/MediaSource.h"

#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/ITunesLibraryMediaSource.h"
#include "kiv/indexing/IndexingProgress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/LoginQuery.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include <cstdio>
#include <ctime>
#include <cwctype>
#include <exception>
#include <mutex>

namespace {

// Stored among a known file's properties to say that the current walk has met it.
const std::wstring kSeenMark; // the empty name with the empty value

/// Maps of files a walk keeps queued ahead of the sink at most: the walk
/// reads faster than the library stores, and a large library would
/// otherwise wait in memory whole. A sink that takes nothing for the stall
/// time (paused, or none runs) lets the walk go on as before.
constexpr std::size_t kQueuedFilesAhead = 256;
constexpr unsigned kRoomStepMs = 100;
constexpr unsigned kRoomStallMs = 5000;

// Plain function with an untyped argument, the form in which waitPropertyQueueRoom takes its stop
// test.
bool sourceStopped(void* source) { return static_cast<MediaSource*>(source)->isStopped(); }

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// "YYYY-MM-DD hh:mm:ss" read as local time and normalised by the calendar;
// false when it is no such text or cannot be converted.
bool localFields(const std::wstring& text, struct tm& out)
{
    struct tm t{};
    wchar_t tail = 0;
    // The seventh field catches trailing text: a Z after the seconds makes the count 7, a text
    // without a time makes it 3, and both are refused.
    if (std::swscanf(text.c_str(), L"%d-%d-%d %d:%d:%d%lc", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                     &t.tm_sec, &tail) != 6)
        return false;
    // struct tm counts years from 1900 and months from 0. With -1 as the daylight flag, mktime
    // finds out itself whether summer time applies.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const time_t seconds = std::mktime(&t);
    // mktime returns -1 on failure but also for the second before the epoch, so -1 is accepted
    // when the fields say the last day of 1969.
    if (seconds == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31))
        return false;
    return localtime_r(&seconds, &out) != nullptr;
}

} // namespace

// Expects the form lowerExtension returns, lower case with the dot: .m3u matches, .M3U does not.
bool isPlaylistExtension(const std::wstring& extension)
{
    static const wchar_t* const kPlaylistExtensions[] = {L".m3u", L".m3u8", L".pls", L".asx", L".wax",
                                                         L".wmx", L".wvx",  L".ram", L".wpl", L".xspf"};
    for (const wchar_t* e : kPlaylistExtensions)
        if (extension == e)
            return true;
    return false;
}

// /m/X.MP3 gives .mp3. The dot must come after the last slash, so /a.b/c has no extension.
std::wstring lowerExtension(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    const std::size_t slash = path.rfind(L'/');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return std::wstring();
    std::wstring ext = path.substr(dot);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

MediaSource::MediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : m_app(app), m_users(std::move(users)), m_handlers(createMediaHandlers(app, this))
{
}

MediaSource::~MediaSource()
{
    stopScan();
    joinScanThread();
}

int MediaSource::threadEntry(PThreadArg self)
{
    reinterpret_cast<MediaSource*>(self)->scan();
    return 0;
}

// The stop signal is cleared before the thread starts; otherwise a walk begun after stopScan would
// still find it set and end early.
void MediaSource::startScanThread()
{
    m_stop.reset();
    m_thread = std::make_unique<PThread>(&MediaSource::threadEntry, nullptr, reinterpret_cast<PThreadArg>(this));
}

// Only raises the signal and returns at once; joinScanThread does the waiting.
void MediaSource::stopScan()
{
    m_stop.signal();
}

void MediaSource::joinScanThread()
{
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

void MediaSource::countFile(const FileRecord& record)
{
    const std::wstring& type = record.value(L"mediaType");
    int kind = -1;
    const std::size_t web = type.find(L".web");
    // The .web must follow something, as in audio.web. It is tested first, and the playlist
    // extension next, since the prefix tests would count such files as plain audio or video.
    if (web != std::wstring::npos && web > 0)
        kind = IndexingProgress::WEB;
    else if (isPlaylistExtension(lowerExtension(record.path)))
        kind = IndexingProgress::PLAYLIST;
    else if (startsWith(type, L"photo"))
        kind = IndexingProgress::PHOTO;
    else if (startsWith(type, L"audio"))
        kind = IndexingProgress::AUDIO;
    else if (startsWith(type, L"video"))
        kind = IndexingProgress::VIDEO;
    else if (startsWith(type, L"document"))
        kind = IndexingProgress::DOCUMENT;
    if (kind < 0)
        return;
    std::lock_guard<PMutex> lock(IndexingProgress::mutex());
    ++IndexingProgress::record().found[kind];
}

void MediaSource::addFoundFiles(uint32_t count)
{
    {
        std::lock_guard<PMutex> lock(IndexingProgress::mutex());
        IndexingProgress::record().found[IndexingProgress::AUDIO] += count;
    }
    m_stats.foundPerRoot += count;
}

// Decides what the library needs for this file and marks its path as seen in every case. A path is
// NEW when it is not in the map or has no modification time, UNCHANGED when both times agree to
// the second, and CHANGED otherwise.
MediaSource::Classification MediaSource::classify(const FileRecord& record)
{
    std::lock_guard<PMutex> lock(m_sourceMutex);
    const std::wstring& modified = record.value(L"lastModified");
    auto known = m_known.find(record.path);
    if (m_known.empty() || modified.empty() || known == m_known.end() || known->second.empty()) {
        // Entered for new files too: pushDeletions then passes over the path, and a second offer
        // in the same pass is recognised.
        m_known[record.path][kSeenMark] = kSeenMark;
        return NEW;
    }
    VectorInfo_s& stored = known->second;
    if (stored.count(kSeenMark))
        return NEW; // offered twice in one pass
    // Set before the times are compared, so a changed file is not taken for a vanished one.
    stored[kSeenMark] = kSeenMark;
    const auto storedModified = stored.find(L"lastModified");
    struct tm a{}, b{};
    // If either time cannot be read, the file counts as changed and is read again.
    if (storedModified == stored.end() || !localFields(storedModified->second, a) || !localFields(modified, b))
        return CHANGED;
    const bool same = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
                      a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
    return same ? UNCHANGED : CHANGED;
}

void MediaSource::onMedium(FileRecord& record)
{
    if (m_pass == 0) {
        countFile(record);
        return;
    }
    if (m_stop.isSet()) {
        logDebug(L"[MediaSource::onMedium] returning because of shutdown");
        return;
    }
    // Waits before classify takes m_sourceMutex, so the map stays free for other threads
    // meanwhile.
    waitPropertyQueueRoom(kQueuedFilesAhead, kRoomStepMs, kRoomStallMs, sourceStopped, this);
    switch (classify(record)) {
    case UNCHANGED:
        // No handler opens the file in this case, which keeps a rescan of an unchanged library
        // quick.
        pushLinkUserMedium(record.path, record.value(L"kivLogin"));
        return;
    case CHANGED: {
        getMediumMetadata(record);
        VectorInfo_s map = record.properties;
        map[L"path"] = record.path;
        // A queued map names its action by a key of its own, as here and in pushDeleteFile and
        // pushCommit.
        map[L"UPDATE_FILE"] = L"UPDATE_FILE";
        pushPropertyQueue(std::move(map));
        ++m_stats.updatedPerUser;
        ++m_stats.updatedPerRoot;
        return;
    }
    case NEW: {
        getMediumMetadata(record);
        VectorInfo_s map = record.properties;
        map[L"path"] = record.path;
        // Looked up without inserting: the map holds only what a handler set.
        const std::wstring& playlist = record.value(L"ADD_PLAYLIST");
        const std::wstring& track = record.value(L"ADD_PLAYLIST_TRACK");
        // Playlists and their tracks already carry their own action key, so they must not be
        // queued as plain files.
        if (playlist.empty() && track.empty())
            map[L"ADD_FILE"] = L"ADD_FILE";
        // A playlist's tracks are left out of the totals, while the playlist itself counts as one
        // addition.
        const bool counted = track.empty();
        pushPropertyQueue(std::move(map));
        if (counted) {
            ++m_stats.addedPerUser;
            ++m_stats.addedPerRoot;
        }
        return;
    }
    }
}

void MediaSource::getMediumMetadata(FileRecord& record)
{
    for (const std::unique_ptr<MediaHandler>& handler : m_handlers) {
        if (!handler->canHandle(record))
            continue;
        // An exception costs only the rest of this handler's work: properties it has already set
        // stay, and the next handler still runs.
        try {
            handler->processMetadata(record);
        } catch (const std::exception& e) {
            logWarn(L"MediaSource::getMediumMetadata exception %ls: %s", record.path.c_str(), e.what());
        }
    }
}

void MediaSource::pushDeleteFile(const std::wstring& path, const std::wstring& login, int64_t now)
{
    if (path.empty())
        return;
    pushPropertyQueue({{L"DELETE_FILE", L"DELETE_FILE"},
                       {L"path", path},
                       {L"kivLogin", login},
                       {L"deleteTimeOut", std::to_wstring(static_cast<long long>(now))},
                       {L"source", L"local"}});
    ++m_stats.deleted;
}

// Queues a deletion for each known path without a seen mark and leaves the map empty. With a, b
// and c known and a and c met, only b is queued. The lock is held throughout, so pushPropertyQueue
// must not come back for m_sourceMutex.
void MediaSource::pushDeletions(const std::wstring& login)
{
    m_stats.deleted = 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    {
        std::lock_guard<PMutex> lock(m_sourceMutex);
        while (!m_known.empty()) {
            auto first = m_known.begin();
            if (!first->second.count(kSeenMark))
                pushDeleteFile(first->first, login, now);
            m_known.erase(first);
        }
    }
    // Without deletions no further commit is queued.
    if (m_stats.deleted > 0) {
        pushCommit();
        logInfo(L"-\t%d files pushed for deletion\t-", static_cast<int>(m_stats.deleted));
    }
}

void MediaSource::pushCommit()
{
    pushPropertyQueue({{L"COMMIT;", L"COMMIT;"}});
}

void MediaSource::pushLinkUserMedium(const std::wstring& path, const std::wstring& login)
{
    pushPropertyQueue({{L"LINK_USER_MEDIUM", L"LINK_USER_MEDIUM"},
                       {L"path", path},
                       {L"kivLogin", login},
                       {L"FORCE_RELINK", L"FORCE_RELINK"}});
}

// The type goes in and comes out through mediaType: photo becomes photo.file. A playlist extension
// overrides the given type, and a type with none of these prefixes is left alone.
void MediaSource::fileMediaType(const std::wstring& path, std::wstring& mediaType)
{
    if (isPlaylistExtension(lowerExtension(path)))
        mediaType = L"playlist.file";
    else if (startsWith(mediaType, L"photo"))
        mediaType = L"photo.file";
    else if (startsWith(mediaType, L"audio"))
        mediaType = L"audio.file";
    else if (startsWith(mediaType, L"video"))
        mediaType = L"video.file";
    else if (startsWith(mediaType, L"document"))
        mediaType = L"document.file";
}

void MediaSource::setKnownMedia(KnownMedia media)
{
    std::lock_guard<PMutex> lock(m_sourceMutex);
    m_known = std::move(media);
}

// Spares all known files below a folder from pushDeletions without visiting them. Returns how many
// were newly marked.
uint32_t MediaSource::markSeenUnder(const std::wstring& folder)
{
    std::wstring prefix = folder;
    if (prefix.empty() || prefix.back() != L'/')
        prefix += L'/';
    uint32_t marked = 0;
    std::lock_guard<PMutex> lock(m_sourceMutex);
    // The map is sorted by path, so paths with this prefix stand together: the loop starts at the
    // first and ends at the first that differs. The closing slash keeps /m/ab out of /m/a.
    for (auto it = m_known.lower_bound(prefix); it != m_known.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->second.emplace(kSeenMark, kSeenMark).second)
            ++marked;
    }
    return marked;
}

MediaSource::KnownMedia MediaSource::knownMedia()
{
    std::lock_guard<PMutex> lock(m_sourceMutex);
    return m_known;
}

// Reads the path and modification time of the login's media from one source. The query yields a
// row per property, so rows are first gathered by medium: a path row and a lastModified row of
// medium 7 become one map.
MediaSource::KnownMedia MediaSource::readKnownMedia(const std::wstring& login, const std::wstring& source)
{
    KnownMedia media;
    try {
        std::map<int64_t, VectorInfo_s> byId;
        const bool read = LoginQuery::readRows(
            login,
            L"SELECT mpm.MediumID, pn.Text, pv.Text FROM MediumPropMap AS mpm JOIN Property AS p ON "
            L"p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON "
            L"pv.PropValueID=p.PropValueID WHERE pn.Text IN ('path','lastModified','source','rating','mediaType') "
            L"ORDER BY mpm.MediumID",
            [&byId](const DBStatement& statement) {
                byId[statement.ColumnInt64(0)][statement.ColumnText(1)] = statement.ColumnText(2);
            });
        // A failed read gives an empty map: files then count as NEW, and none is queued as
        // vanished.
        if (!read)
            return media;
        for (auto& [id, props] : byId) {
            (void)id;
            const std::wstring& path = props[L"path"];
            const std::wstring& rating = props[L"rating"];
            // A medium stored without a source came from the folders.
            const std::wstring& from = props[L"source"];
            // Media left out here, such as those rated other than 0, are never queued for deletion
            // by pushDeletions, and a file at such a path counts as NEW.
            if (path.empty() || (from != source && !(from.empty() && source == L"local")) || (!rating.empty() && rating != L"0") ||
                props[L"mediaType"] == L"playlist.local")
                continue;
            media[path] = {{L"path", path}, {L"lastModified", props[L"lastModified"]}};
        }
    } catch (const SQLException& e) {
        logError(L"[MediaSource::readKnownMedia] statement threw exception %s", e.what());
        // Drops a half-filled map, so an exception ends like a failed read.
        media.clear();
    }
    return media;
}

std::vector<CUser> MediaSource::libraryUsers()
{
    std::vector<CUser> users;
    if (const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager())
        for (const std::wstring& login : manager->getUsers())
            users.emplace_back(login, L"", L"", L"", L"");
    return users;
}

std::vector<std::unique_ptr<MediaSource>> MediaSource::createMediaSources(CKivMediaApp* app)
{
    std::vector<std::unique_ptr<MediaSource>> sources;
    sources.push_back(std::make_unique<ITunesLibraryMediaSource>(app, libraryUsers()));
    sources.push_back(FileSystemMediaSource::create(app));
    return sources;
}
