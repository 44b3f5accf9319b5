/*
 * Streams an iTunes or iPhoto library XML file through one QXmlStreamReader for each enabled user
 * and turns its tracks and playlists into records for onMedium. Pass 0 counts items; pass 1 builds
 * the records and then hands pushDeletions what the library holds but the walk did not meet. The
 * parse methods share the reader's position, so each must leave it where its caller's loop can go
 * on. Playlist entries are resolved through m_trackPaths; when that is still empty as entries
 * arrive, the file is walked a second time for the playlists. Stopping is cooperative, checked
 * between users, tracks and playlists.
 */
#include "kiv/indexing/AppleLibraryMediaSource.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/CKivMediaApp.h"

#include <QFile>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

using kiv::platform::GetTickCount;

AppleLibraryMediaSource::AppleLibraryMediaSource(CKivMediaApp* app, std::vector<CUser> users)
    : MediaSource(app, std::move(users))
{
}

AppleLibraryMediaSource::~AppleLibraryMediaSource()
{
    // The walk calls virtual functions of this object: end it first.
    stopScan();
    joinScanThread();
}

void AppleLibraryMediaSource::scan()
{
    for (CUser& user : m_users) {
        if (isStopped())
            break;
        scanUser(user);
    }
    m_currentUser = nullptr;
    // Reported after a stop too, and when no user has the source enabled: notifyDBOutdated was
    // told how many sources will report.
    if (getPass() == 1)
        ScanListener::notifyDBUpdated();
}

// One user's share of a pass: load what the library holds, walk the file once or twice, then
// compare. The comparison needs the complete walk, so it comes last.
void AppleLibraryMediaSource::scanUser(CUser& user)
{
    const bool indexing = getPass() == 1;
    const std::wstring& login = user.getLogin();
    m_currentUser = &user;
    m_secondWalkNeeded = m_secondWalk = false;
    if (indexing) {
        KnownMedia known;
        // The query runs before the lock is taken, so users of m_sourceMutex do not wait for it. A
        // path stored under several dates keeps the last one iterated; without an application the
        // map stays empty.
        if (m_app)
            for (const auto& [path, byDate] : m_app->getMediaFromSourceOpt(getSourceName(), login, false, false))
                for (const auto& entry : byDate)
                    known[path] = {{L"path", path}, {L"lastModified", entry.first}};
        std::lock_guard<PMutex> lock(m_sourceMutex);
        m_libraryMedia = std::move(known);
        m_known.clear(); // every item of this walk is classified new and marked seen
        m_extensions = user.getAllExtensions();
    }

    if (user.getSettingValue(getEnabledSettingName()) != L"true") {
        logInfo(L"[AppleLibraryMediaSource::scan] iTunes/iPhoto not enabled for user: %ls", login.c_str());
        // Nothing has been marked seen at this point, so everything this source holds for the user
        // goes to pushDeletions unmarked: switching the setting off clears the user's media of
        // this source.
        if (indexing)
            pushUnseenDeletions(login);
        return;
    }
    logInfo(L"[AppleLibraryMediaSource::scan] starting iTunes/iPhoto scan for user: %ls", login.c_str());
    const std::wstring path = getLibraryXmlPath();
    // Unlike a disabled source, a library file that cannot be found or opened returns without any
    // deletion, so a file that is out of reach for a while does not cost the user the indexed
    // media.
    if (path.empty()) {
        logInfo(L"[AppleLibraryMediaSource::scan] Could not open library file: %ls", path.c_str());
        return;
    }
    m_file = std::make_unique<QFile>(QString::fromStdWString(path));
    if (!m_file->open(QIODevice::ReadOnly | QIODevice::Text)) {
        logInfo(L"[AppleLibraryMediaSource::scan] Could not open library file for reading: %ls", path.c_str());
        m_file.reset();
        return;
    }
    m_reader.clear();
    // An entity that expands past the limit makes the document count as not well formed. The walk
    // then ends in a reader error and no deletions follow.
    m_reader.setEntityExpansionLimit(kEntityExpansionLimit);
    m_reader.setDevice(m_file.get());
    libraryScan();
    // Needed when playlists stand before the tracks in the file: the first walk collects the track
    // paths and the second resolves the entries. The check is made once, so a library without any
    // track does not loop. Pass 0 does not read entries and so does not get here.
    if (!m_reader.hasError() && m_secondWalkNeeded && !isStopped()) {
        m_secondWalk = true;
        m_reader.clear();
        m_file->seek(0);
        m_reader.setEntityExpansionLimit(kEntityExpansionLimit);
        m_reader.setDevice(m_file.get());
        libraryScan();
    }
    if (indexing) {
        // Must be asked before setDevice below, which resets the reader and with it the error
        // state that walkCompleted reads.
        if (walkCompleted())
            pushUnseenDeletions(login);
        else
            logInfo(L"[AppleLibraryMediaSource::scan] walk incomplete for user %ls: nothing pushed for deletion",
                    login.c_str());
    }
    // The reader is a member and outlives the file; it has to let go of the device before the file
    // is destroyed.
    m_reader.setDevice(nullptr);
    m_file->close();
    m_file.reset();
}

// Tells whether the whole library was seen, the precondition for deletions. After a stop or a
// parse error halfway, the tracks not yet reached would look as if they had been removed from the
// library.
bool AppleLibraryMediaSource::walkCompleted()
{
    if (isStopped())
        return false;
    // The second walk ends itself with a raised error after the playlists.
    return m_reader.error() == QXmlStreamReader::NoError ||
           (m_secondWalk && m_reader.error() == QXmlStreamReader::CustomError);
}

void AppleLibraryMediaSource::pushUnseenDeletions(const std::wstring& login)
{
    {
        // What the walk handed on is in the base's map with its seen mark;
        // the library's other media join it unmarked.
        std::lock_guard<PMutex> lock(m_sourceMutex);
        // emplace leaves an existing entry as it is, so the seen mark survives. With A and B in
        // the library and only A met by the walk, A keeps its marked entry and B is added
        // unmarked.
        for (auto& entry : m_libraryMedia)
            m_known.emplace(entry.first, std::move(entry.second));
        m_libraryMedia.clear();
    }
    pushDeletions(login);
}

// Looks for the two section keys and hands the reader to the matching list parser; other keys are
// read and passed over. The second walk ignores the tracks key, since the paths are known by then.
void AppleLibraryMediaSource::libraryScan()
{
    const bool indexing = getPass() == 1;
    logInfo(indexing ? L"[AppleLibraryMediaSource::libraryScan] full-scanning..."
                     : L"[AppleLibraryMediaSource::libraryScan] pre-scanning...");
    const std::wstring tracksKey = getTracksKey();
    const std::wstring playlistsKey = getPlaylistsKey();
    while (!m_reader.atEnd()) {
        if (isStopped()) {
            logDebug(L"[AppleLibraryMediaSource::libraryScan] returning because of shutdown");
            break;
        }
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            processDoctype();
        } else if (token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("key")) {
            const std::wstring text = readText();
            if (text.empty())
                continue;
            if (!m_secondWalk && text == tracksKey) {
                beginMediaList();
                parseMediaList();
            }
            if (text == playlistsKey) {
                beginPlaylistsList();
                parsePlaylistsList();
            }
        }
    }
    if (m_reader.atEnd()) {
        if (indexing)
            logInfo(L"[AppleLibraryMediaSource::libraryScan] full-scan done");
        else
            logInfo(L"[AppleLibraryMediaSource::libraryScan] pre-scan done. Found %d files",
                    static_cast<int>(m_stats.foundPerRoot));
    } else {
        logInfo(L"[AppleLibraryMediaSource::libraryScan] error found while scanning: %ls",
                m_reader.errorString().toStdWString().c_str());
    }
    // A CustomError is the planned end of the second walk and gets no warning.
    if (m_reader.hasError() && m_reader.error() != QXmlStreamReader::CustomError)
        logWarn(L"[AppleLibraryMediaSource::libraryScan] library file ends in error at line %lld: %ls",
                static_cast<long long>(m_reader.lineNumber()), m_reader.errorString().toStdWString().c_str());
}

// parseMedium consumes each track's own dictionary including its end tag, so a dict end tag seen
// here closes the track list itself.
void AppleLibraryMediaSource::parseMediaList()
{
    while (!m_reader.atEnd()) {
        if (isStopped()) {
            logDebug(L"[AppleLibraryMediaSource::parseMediaList] returning because of shutdown");
            return;
        }
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::EndElement && m_reader.name() == QLatin1String("dict"))
            return;
        if (token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("key"))
            parseMedium();
    }
}

void AppleLibraryMediaSource::parseMedium()
{
    if (getPass() == 0) {
        addFoundFiles(1);
        // The reader is still on the track's key, so the next dict end tag is the one that closes
        // this track.
        readToEndTag(QStringLiteral("dict"));
        return;
    }
    pauseBeforeItem();
    // Taken after the pause, so waiting for a commit does not count as indexing time. The unsigned
    // subtraction below stays right when the tick counter wraps: from 4294967290 to 10 gives 16.
    const uint32_t started = GetTickCount();
    FileRecord record;
    // The reader stands on the track's key in the track dictionary.
    std::wstring trackKey = readText();
    while (trackKey.empty() && !m_reader.atEnd()) {
        if (m_reader.readNext() == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("key"))
            trackKey = readText();
    }
    record.properties[L"iTunesID"] = trackKey;
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::EndElement && m_reader.name() == QLatin1String("dict"))
            break;
        if (token != QXmlStreamReader::StartElement || m_reader.name() != QLatin1String("key"))
            continue;
        const std::wstring key = readText();
        if (key.empty())
            continue;
        // Keys and values alternate as siblings: after the key Name the next start tag is its
        // string element. A value without text, such as an empty true element, or a nested dict or
        // array reads as empty and is not passed on.
        advanceToStartTag();
        if (m_reader.tokenType() != QXmlStreamReader::StartElement)
            break;
        const std::wstring value = readText();
        if (!value.empty())
            processAttribute(record, key, value);
    }
    // A track without a path or with an extension outside the user's list is not handed on. It
    // therefore stays unseen, and if the library still holds it from an earlier run it goes to
    // pushDeletions unmarked.
    if (!record.path.empty() && hasKnownExtension(record.path)) {
        completeMedium(record);
        record.properties[L"kivLogin"] = m_currentUser->getLogin();
        onMedium(record);
    }
    const uint32_t took = GetTickCount() - started;
    if (took > 500)
        logWarn(L"[AppleLibraryMediaSource::parseMedium] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                static_cast<int>(took));
}

void AppleLibraryMediaSource::parsePlaylistsList()
{
    while (!m_reader.atEnd()) {
        if (isStopped()) {
            logDebug(L"[AppleLibraryMediaSource::parsePlaylistsList] returning because of shutdown");
            return;
        }
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::EndElement && m_reader.name() == QLatin1String("array")) {
            // Nothing after the playlists is read a second time.
            if (m_secondWalk)
                m_reader.raiseError(QString());
            return;
        }
        if (token == QXmlStreamReader::StartElement && m_reader.name() == QLatin1String("dict"))
            parsePlaylist();
    }
}

// Hands a playlist on twice: opened with ADD_PLAYLIST before its entries, closed with UPDATE_FILE
// after them. The properties in front of the items key, among them the id and title, must be read
// by then, because addPlaylistData builds the path from them.
void AppleLibraryMediaSource::parsePlaylist()
{
    if (getPass() == 0) {
        addFoundFiles(1);
        readToEndTag(QStringLiteral("array"));
        return;
    }
    FileRecord record;
    bool withoutId = false;
    const std::wstring itemsKey = getPlaylistItemsKey();
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::EndElement && m_reader.name() == QLatin1String("dict"))
            break;
        if (token != QXmlStreamReader::StartElement || m_reader.name() != QLatin1String("key"))
            continue;
        const std::wstring key = readText();
        if (key.empty())
            continue;
        if (key == itemsKey) {
            const bool valid = !withoutId && addPlaylistData(record);
            beginPlaylistItems();
            if (!valid) {
                // A playlist without id has no path to hang its entries on.
                withoutId = true;
                // The entries have to be stepped over as a whole; otherwise the end tag of an
                // entry's dict would be taken for the end of the playlist.
                if (m_reader.tokenType() == QXmlStreamReader::StartElement)
                    m_reader.skipCurrentElement();
                continue;
            }
            const std::wstring title = record.value(L"title");
            if (!isSkippedPlaylist(title))
                onMedium(record);
            // Runs for a skipped playlist too, since the reader must get past the entries in any
            // case.
            parsePlaylistItems(record.path, title);
            continue;
        }
        advanceToStartTag();
        if (m_reader.tokenType() != QXmlStreamReader::StartElement)
            break;
        const std::wstring value = readText();
        if (!value.empty())
            processAttribute(record, key, value);
    }
    if (withoutId || record.path.empty() || isSkippedPlaylist(record.value(L"title")))
        return;
    record.properties.erase(L"ADD_PLAYLIST");
    record.properties[L"UPDATE_FILE"] = L"UPDATE_FILE";
    // While a second walk is still due, the record keeps the zero date from addPlaylistData, as
    // its entries are not stored yet; the second walk then sets the current time.
    if (!(m_secondWalkNeeded && !m_secondWalk))
        record.properties[L"lastModified"] = formatLocalDateTime(static_cast<int64_t>(std::time(nullptr)));
    onMedium(record);
    logInfo(L"[AppleLibraryMediaSource::parsePlaylist] Added playlist '%ls'", record.path.c_str());
}

void AppleLibraryMediaSource::parsePlaylistItems(const std::wstring& playlistPath, const std::wstring& playlistTitle)
{
    // Positions count from 1 and advance for each key or string element with text, whether or not
    // the entry is later accepted. If the second of three tracks is dropped, the others keep
    // positions 1 and 3.
    int position = 0;
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::EndElement && m_reader.name() == QLatin1String("array"))
            return;
        if (token != QXmlStreamReader::StartElement ||
            (m_reader.name() != QLatin1String("key") && m_reader.name() != QLatin1String("string")))
            continue;
        const std::wstring text = readText();
        if (text.empty())
            continue;
        ++position;
        pauseBeforeItem();
        processPlaylistItem(playlistPath, position, playlistTitle, text);
    }
}

// Turns the attributes read so far into the opening record of a playlist; false, with the record
// unchanged, when it has no id. With title Road, path prefix P and title prefix T, the path
// becomes "P.Road" and the title "T - Road".
bool AppleLibraryMediaSource::addPlaylistData(FileRecord& record)
{
    if (record.value(L"Playlist ID").empty()) {
        logError(L"[AppleLibraryMediaSource::addPlaylistData] Error, playlistID not found for %ls",
                 record.value(L"title").c_str());
        return false;
    }
    const std::wstring title = record.value(L"title");
    record.path = getPlaylistPathPrefix() + L"." + title;
    record.properties[L"mediaType"] = L"playlist.file";
    record.properties[L"source"] = getSourceName();
    record.properties[L"isItunes"] = L"1";
    record.properties[L"title"] = getPlaylistTitlePrefix() + L" - " + title;
    // The medium manager empties the entry list of a playlist opened with
    // this date, before the entries of this run arrive.
    record.properties[L"lastModified"] = formatLocalDateTime(0);
    record.properties[L"ADD_PLAYLIST"] = L"ADD_PLAYLIST";
    record.properties[L"kivLogin"] = m_currentUser->getLogin();
    return true;
}

void AppleLibraryMediaSource::addPlaylistTrack(const std::wstring& playlistPath, const std::wstring& trackKey,
                                               int position)
{
    // No track path is known yet, so the entry cannot be resolved; it is left to the second walk.
    if (m_trackPaths.empty()) {
        m_secondWalkNeeded = true;
        return;
    }
    const auto found = m_trackPaths.find(trackKey);
    if (found == m_trackPaths.end() || !isReachable(found->second) || !hasKnownExtension(found->second))
        return;
    FileRecord record{found->second,
                      {{L"ADD_PLAYLIST_TRACK", L"ADD_PLAYLIST_TRACK"},
                       {L"playlistPath", playlistPath},
                       {L"trackPosition", std::to_wstring(position)},
                       {L"mediaType", L"audio.file"},
                       {L"kivLogin", m_currentUser->getLogin()}}};
    onMedium(record);
}

// Moves at least one token on, so it does not stop at the current element. At the end of the
// document or on an error it returns without a start tag, which is why callers check tokenType()
// afterwards.
void AppleLibraryMediaSource::advanceToStartTag()
{
    m_reader.readNext();
    while (!m_reader.atEnd() && m_reader.tokenType() != QXmlStreamReader::StartElement)
        m_reader.readNext();
}

// Gives an element's text and leaves the reader on its end tag. Off a start tag it returns empty
// and does not move. A dict or array is skipped whole, so its inner keys and end tag do not reach
// the caller's loop.
std::wstring AppleLibraryMediaSource::readText()
{
    if (m_reader.tokenType() != QXmlStreamReader::StartElement)
        return std::wstring();
    if (m_reader.name() == QLatin1String("dict") || m_reader.name() == QLatin1String("array")) {
        m_reader.skipCurrentElement();
        return std::wstring();
    }
    // Entity and character references arrive as several text tokens: the
    // element's text is read whole.
    return m_reader.readElementText(QXmlStreamReader::SkipChildElements).toStdWString();
}

// Stops at the first end tag of that name without counting nesting, so an inner element of the
// same name would end it early.
void AppleLibraryMediaSource::readToEndTag(const QString& name)
{
    while (!m_reader.atEnd()) {
        if (m_reader.readNext() == QXmlStreamReader::EndElement && m_reader.name() == name)
            return;
    }
}

// Holds the indexing pass back while the progress record says COMMIT, polling every 50 ms. It also
// returns on a stop, so callers must not take its return as leave to go on for long.
void AppleLibraryMediaSource::pauseBeforeItem()
{
    if (getPass() != 1)
        return;
    for (;;) {
        {
            // The lock covers only the look at the status; kept through the sleep, it would block
            // others that need the progress record.
            std::lock_guard<PMutex> lock(IndexingProgress::mutex());
            if (IndexingProgress::record().status != IndexingProgress::COMMIT)
                return;
        }
        if (isStopped())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool AppleLibraryMediaSource::hasKnownExtension(const std::wstring& path) const
{
    // The extension is looked up in lower case, so m_extensions has to hold lower-case entries. It
    // is filled in pass 1 only.
    const std::wstring extension = lowerExtension(path);
    return !extension.empty() && m_extensions.count(extension) > 0;
}

bool AppleLibraryMediaSource::isReachable(const std::wstring& path)
{
    // A path with "://" after at least one character counts as an address and is accepted without
    // a check: after "http" it is found at index 4. Anything else must exist on disk; stat follows
    // links, so a dangling link is unreachable.
    const std::size_t scheme = path.find(L"://");
    if (scheme != std::wstring::npos && scheme > 0)
        return true;
    struct stat info {};
    return !path.empty() && ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0;
}
