// The medium manager's add, update and link handlers and the media kind of
// an extension.
#include "kiv/indexing/CMediumManager.h"

#include "kiv/indexing/ScanListener.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/MediaKinds.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <ctime>

namespace {

/// The 35 characters that cut a virtual path's folder names into tag words.
const wchar_t kTagSeparators[] = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>? \t\n\f";

/// The worse of two results: a failure before a refusal before success.
int32_t worse(int32_t a, int32_t b)
{
    // Used to fold the results of several databases: S_OK with S_FALSE gives S_FALSE, and of two
    // failures the first argument wins, so the earliest one is kept.
    if (a < 0) return a;
    if (b < 0) return b;
    return a > b ? a : b;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool beginsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

/// An attachment of another medium (a thumbnail or voice tag): the word after the type's first character.
bool isAttachmentType(const std::wstring& type)
{
    // The word has to come after at least one other character: "photo.thumbnail" matches, plain
    // "thumbnail" does not.
    const size_t thumbnail = type.find(L"thumbnail");
    const size_t voiceTag = type.find(L"voiceTag");
    return (thumbnail != std::wstring::npos && thumbnail > 0) || (voiceTag != std::wstring::npos && voiceTag > 0);
}

/// Takes name out of map into value; false when the map lacks it.
bool take(VectorInfo_s& map, const wchar_t* name, std::wstring& value)
{
    const auto found = map.find(name);
    if (found == map.end()) return false;
    value = found->second;
    map.erase(found);
    return true;
}

std::wstring valueOf(const VectorInfo_s& map, const wchar_t* name)
{
    const auto found = map.find(name);
    return found == map.end() ? std::wstring() : found->second;
}

std::wstring now() { return std::wstring(formatLocalDateTime(static_cast<int64_t>(std::time(nullptr))).c_str()); }

/// Adds the words of the virtual path's third and later levels as numbered tags after those present.
void addAutomaticTags(VectorInfo_s& map, const std::wstring& virtualPath)
{
    // Numbering goes on after the tags the caller gave: with tags1 and tags2 present, the first
    // automatic tag becomes tags3.
    int n = CMediumManager::countTags(map);
    // Level counts only non-empty folder names, so a leading or doubled slash shifts nothing. For
    // "/A/B/Rock Music/Live", A and B are levels 0 and 1 and give no tags, while "Rock Music" and
    // "Live" are split into words.
    size_t level = 0, start = 0;
    while (start <= virtualPath.size()) {
        size_t end = virtualPath.find(L'/', start);
        if (end == std::wstring::npos) end = virtualPath.size();
        if (end > start) {
            if (level >= 2) {
                TextPieces words;
                splitToLowerTokens(CStdStr<wchar_t>(virtualPath.substr(start, end - start).c_str()), words,
                                   kTagSeparators);
                // One-character words are dropped and use up no number.
                for (const std::wstring& word : words)
                    if (word.size() >= 2) map[L"tags" + std::to_wstring(++n)] = word;
            }
            ++level;
        }
        start = end + 1;
    }
}

/// What the remaining names of a map make of a medium.
struct Remaining {
    // Set by a field that asks for a picture; the callers decide with it whether setThumbnail runs
    // on a medium that is not new.
    bool thumbnailWanted{false};
    std::vector<std::wstring> tags;
};

/// Stores every name left in map (name order) on medium: the thumbnail
/// fields go to the record, tags are collected, command keys are dropped,
/// the rest becomes properties (set on a new medium, updated otherwise).
Remaining storeRemaining(CMedium& medium, CThumbnail& thumbnail, VectorInfo_s& map, AutoReleaseConnection* holder,
                         bool isNew, const wchar_t* failure)
{
    // The callers first take out the names they handle themselves, since whatever is still in the
    // map is written here. A property that fails is logged and the others are still stored.
    Remaining out;
    for (const auto& [name, value] : map) {
        // Command keys are instructions to the dispatch and would otherwise end up as properties
        // of the medium.
        if (isPropertyCommandKey(name)) continue;
        if (equalsNoCase(name, L"thumbnailData")) {
            // The picture mark: the medium's own file carries its picture.
            thumbnail.setOwnPicture(!value.empty());
        } else if (name == L"forceThumbnailCreation") {
            out.thumbnailWanted = true;
        } else if (name == L"thumbnailDataLen") {
            out.thumbnailWanted = true;
        } else if (name == L"thumbnailUrl") {
            thumbnail.setPicturePath(value);
            out.thumbnailWanted = true;
        } else if (name.find(L"tags") != std::wstring::npos) {
            // Matches any name containing "tags", so the numbered names tags1, tags2 and so on all
            // end up as values of the one property "tags".
            out.tags.push_back(value);
        } else {
            // The type is handed to the thumbnail as well and is still stored as a property below.
            if (name == L"mediaType") thumbnail.setMediaType(value);
            CMediumProperty property(value, name, holder);
            const int32_t result = isNew ? medium.setProperty(property) : medium.updateProperty(property, nullptr, true);
            if (result < 0) logError(L"%ls", failure);
        }
    }
    // Tags are added one value at a time after the other properties, in the same way for new and
    // existing media.
    for (const std::wstring& tag : out.tags) medium.setPropertyValue(L"tags", tag);
    return out;
}

} // namespace

// Counts the unbroken run starting at tags1, so numbering must have no gap: with tags1, tags2 and
// tags4 the result is 2.
int CMediumManager::countTags(const VectorInfo_s& map)
{
    int n = 0;
    while (map.find(L"tags" + std::to_wstring(n + 1)) != map.end()) ++n;
    return n;
}

// Stores one file in each target database and returns the worst result. S_FALSE means that a
// database declined the medium, a negative value that one failed. Nothing is committed here; that
// is left to the sink loop or whoever owns the transaction.
int32_t CMediumManager::addMedium(VectorInfo_s& map, std::wstring& idOut, bool onlyIfNewer,
                                  MediaAutoReleaseConnection* connection)
{
    idOut.clear();
    // The login and the given id leave the map; they go back when the
    // shutdown stops the medium, so that the map can be queued again whole.
    VectorInfo_s::node_type loginEntry = map.extract(L"kivLogin");
    const std::wstring login = loginEntry ? loginEntry.mapped() : std::wstring();
    // The path is looked up but left in the map, so storeRemaining later writes it as a property
    // with the rest.
    const auto pathEntry = map.find(L"path");
    if (pathEntry == map.end()) {
        logError(L"********* CMediumManager::addMedium : path not present in properties !!!");
        return E_FAIL;
    }
    const std::wstring path = pathEntry->second;
    ScanListener::setCurrentItem(path);
    VectorInfo_s::node_type idEntry = map.extract(L"kivMediumId");
    const std::wstring givenId = idEntry ? idEntry.mapped() : std::wstring();
    // Without a given id, idOut is filled by the first database that already has a medium under
    // this path.
    idOut = givenId;

    const std::vector<MediaAutoReleaseConnection*> databases = targets(connection, login);
    if (databases.empty()) {
        logError(L"********* CMediumManager::addMedium : no database for login '%ls' !!!", login.c_str());
        return E_FAIL;
    }
    // Every database is visited: one that refuses the medium keeps it from no other.
    int32_t result = S_OK;
    // Cleared so that the check after the loop sees only a stop raised by this call; an earlier
    // one is set again before returning.
    const bool stoppedBefore = m_stoppedByShutdown.exchange(false);
    for (MediaAutoReleaseConnection* holder : databases) {
        std::wstring id = givenId;
        // The map is passed by value. Tags and source changes made for one database therefore do
        // not reach the next, and the caller's map stays complete for queueing again.
        result = worse(result, addMediumTo(*holder, map, id, path, givenId, onlyIfNewer));
        if (idOut.empty()) idOut = id;
    }
    if (m_stoppedByShutdown) {
        // Reinserting the extracted nodes restores the entries without copying their strings.
        if (loginEntry) map.insert(std::move(loginEntry));
        if (idEntry) map.insert(std::move(idEntry));
    }
    if (stoppedBefore) m_stoppedByShutdown = true;
    return result;
}

// Works in a fixed order: look up the path, settle which record and source win, add or refuse,
// then write the properties and the thumbnail. The refusals come before the title, source and
// remaining properties are written, so a declined medium keeps them.
int32_t CMediumManager::addMediumTo(MediaAutoReleaseConnection& holder, VectorInfo_s map, std::wstring& idOut,
                                    const std::wstring& path, const std::wstring& givenId, bool onlyIfNewer)
{
    // Checked before anything is written, so that a medium is never left half-stored.
    if (g_Shutdown) {
        m_stoppedByShutdown = true;
        logDebug(L"CMediumManager::addMedium : g_Shutdown, ret E_FAIL");
        return E_FAIL;
    }
    std::wstring source = valueOf(map, L"source");
    CMedium medium(path, &holder, givenId);
    // The medium stored under the path; without a given id that is the same
    // look-up, made once (nothing is written before it is read).
    CMedium existing = givenId.empty() ? medium : CMedium(path, &holder, std::wstring());
    CThumbnail thumbnail(&holder);
    thumbnail.setPath(path);

    std::wstring type;
    if (take(map, L"mediaType", type)) {
        thumbnail.setMediaType(type);
        medium.setMediaType(type);
    }
    std::wstring virtualPath;
    // A virtual path present in the map counts as given even when it is empty; only a missing one
    // is computed, and only for the four file kinds tested below.
    const bool virtualPathGiven = take(map, L"virtualPath", virtualPath);
    if (!virtualPathGiven && (beginsWith(type, L"audio.file") || beginsWith(type, L"document.file") ||
                              beginsWith(type, L"video.file") || beginsWith(type, L"photo.file"))) {
        if (CKivMediaApp* app = g_mediaApp.load()) virtualPath = app->computeVirtualPath(holder, path, type, false);
    }
    // Must run before storeRemaining, which turns these numbered entries into tags.
    addAutomaticTags(map, virtualPath);

    const std::wstring existingId = existing.getKivId();
    bool isNew = true;
    if (!existingId.empty()) {
        // A mismatch means that the path is already stored under another id than the caller's. The
        // branches below decide by source: for example, a local file meeting a record from some
        // other source is declined, unless that record came from a playlist.
        const bool mismatch = !givenId.empty() && givenId != existingId;
        const std::wstring existingSource = existing.getProperty(L"source");
        if (!mismatch) {
            medium = existing;
        } else if (source == existingSource) {
            // With equal sources an attachment under a foreign id is declined, while any other
            // medium goes on with the stored record and its id.
            if (isAttachmentType(type)) return S_FALSE;
            medium = existing;
        } else if (source != L"local") {
            // An incoming source other than local goes on with the stored record, whatever that
            // record's source is.
            medium = existing;
        } else if (existingSource == L"local.playlist") {
            // The folder scan takes over a medium known only from a playlist;
            // under its stored id, so that the path is never stored twice.
            map[L"source"] = source = L"local";
            medium = existing;
        } else {
            logDebug(L"CMediumManager::addMedium : local don't overwrites other sources ret S_FALSE");
            return S_FALSE;
        }
        // From here on the stored id stands, even where the caller gave another one.
        idOut = existingId;
        // For a local source the stored type beats the scanned one, unless the stored type is
        // empty or a thumbnail type. The thumbnail has to be told too, as it was given the
        // incoming type earlier.
        const std::wstring existingType = existing.getProperty(L"mediaType");
        if (existingType != type && !existingType.empty() && existingType.find(L"thumbnail") == std::wstring::npos &&
            equalsNoCase(source, L"local")) {
            type = existingType;
            thumbnail.setMediaType(type);
        }
        // Needed again because medium may have been replaced by existing, which does not carry the
        // type set above.
        medium.setMediaType(type);
        isNew = false;
    }

    bool linked = false;
    // The medium can have a record even though no id was found under the path; it then goes
    // through the update branch, which also clears isNew.
    if (isNew && medium.getDBId() <= 0) {
        const uint32_t started = kiv::platform::GetTickCount();
        if (medium.addToDB() < 0) {
            logError(L"********* CMediumManager::addMedium : Failed to add medium %ls\t%ls!!!", path.c_str(),
                     givenId.c_str());
            return E_FAIL;
        }
        // The outcome is kept so that a successful link is not repeated below; a failed one gets a
        // second try there, and only that one ends the call.
        linked = medium.linkWithUser(true) >= 0;
        const uint32_t took = kiv::platform::GetTickCount() - started;
        if (took > 100)
            logWarn(L"[CMediumManager::addMedium] medium '%ls', took %d ms to be added to the database", path.c_str(),
                    static_cast<int>(took));
    } else {
        isNew = false;
        if (onlyIfNewer) {
            const auto modified = map.find(L"lastModified");
            // The dates are compared as text, which orders correctly only while both use the same
            // fixed-width format with the largest unit first. Equal stamps count as not newer; an
            // empty stored date or a map without the entry lets the update go on.
            if (modified != map.end() && medium.getProperty(L"lastModified") >= modified->second) {
                logDebug(L"CMediumManager::addMedium : prevDate >= newDate ret S_FALSE");
                return S_FALSE;
            }
        }
        // Read before the source is updated, because the decisions below depend on the old value.
        const std::wstring storedSource = medium.getProperty(L"source");
        // Before anything is changed: the folder scan does not take over a
        // medium of another source, not even its title.
        if (equalsNoCase(source, L"local") && !storedSource.empty() &&
            storedSource.find(L"local") == std::wstring::npos) {
            // The medium is declined, yet it is still linked with the user, and a stored virtual
            // path beginning with "X/" is replaced when a new one is known.
            medium.linkWithUser(true);
            if (!virtualPath.empty() && beginsWith(medium.getProperty(L"virtualPath"), L"X/"))
                medium.updatePropertyValue(L"virtualPath", virtualPath, nullptr, true);
            return S_FALSE;
        }
        std::wstring title;
        // Taken out of the map so that storeRemaining does not write the title a second time.
        if (take(map, L"title", title)) medium.updatePropertyValue(L"title", title, nullptr, true);
        const auto sourceEntry = map.find(L"source");
        if (sourceEntry != map.end()) {
            // A playlist is the weakest source. A stored "local.playlist" gives way to the
            // incoming source, while an incoming "local.playlist" leaves a stored "local" in
            // place. Erasing the entry keeps storeRemaining from overwriting that choice; in the
            // other cases the entry stays and is written there.
            if (storedSource == L"local.playlist") {
                medium.updatePropertyValue(L"source", sourceEntry->second, nullptr, true);
                map.erase(sourceEntry);
            } else if (!storedSource.empty() && sourceEntry->second == L"local.playlist") {
                medium.updatePropertyValue(L"source", storedSource, nullptr, true);
                map.erase(sourceEntry);
            }
        }
    }

    // Creation and modification dates from the map are respected and only filled in when missing,
    // whereas the import date is set to the present time regardless.
    if (isNew) {
        const std::wstring stamp = now();
        if (map.find(L"creationDate") == map.end()) map[L"creationDate"] = stamp;
        map[L"importedDate"] = stamp;
        if (map.find(L"lastModified") == map.end()) map[L"lastModified"] = stamp;
    }
    // A medium stored just now is linked already: its row is written once.
    if (!linked && medium.linkWithUser(true) < 0) {
        logError(L"********* CMediumManager::addMedium : Failed to link with user !!!");
        return E_FAIL;
    }
    // The type was taken out of the map above, so it has to be written here; an empty type writes
    // nothing. A failure is logged and does not stop the medium.
    if (!type.empty()) {
        CMediumProperty property(type, L"mediaType", &holder);
        if (isNew ? medium.setProperty(property) < 0 : medium.updateProperty(property, nullptr, true) < 0)
            logError(isNew ? L"********* CMediumManager::addMedium : failed to add property !!!"
                           : L"********* CMediumManager::addMedium : failed to update property !!!");
    }
    // Also taken out of the map earlier, so this is where a given or computed virtual path reaches
    // the database. An empty one leaves the stored value alone.
    if (!virtualPath.empty()) medium.updatePropertyValue(L"virtualPath", virtualPath, nullptr, true);

    const Remaining remaining =
        storeRemaining(medium, thumbnail, map, &holder, isNew,
                       isNew ? L"********* CMediumManager::addMedium : failed to add property !!!"
                             : L"********* CMediumManager::addMedium : failed to update property !!!");
    // New media and photos qualify without being asked for. The test below then skips media that
    // already have a thumbnail id, so adding a file again does not replace its picture.
    const bool wanted = isNew || remaining.thumbnailWanted || equalsNoCase(type, L"photo.file");
    if (wanted && source != L"PVR" && medium.getProperty(L"thumbnailId").empty()) medium.setThumbnail(thumbnail);

    // Counted per database, so a file added to three databases adds 3 towards the commit
    // threshold.
    ++(isNew ? g_filesAdded : g_filesUpdated);
    ScanListener::countProcessedMedium(type);
    return S_OK;
}

// Updates a medium that must already be stored, found by path, by id or by both. The names taken
// here are not put back, because the sink keeps its own copy of maps that are not added files.
int32_t CMediumManager::updateMedium(VectorInfo_s& map, MediaAutoReleaseConnection* connection)
{
    std::wstring login, path, givenId;
    // With the path and id out of the map, storeRemaining cannot write them as plain properties; a
    // changed path is handled on its own in updateMediumIn.
    take(map, L"kivLogin", login);
    take(map, L"path", path);
    take(map, L"kivMediumId", givenId);
    ScanListener::setCurrentItem(path);
    if (path.empty() && givenId.empty()) {
        logError(L"********* CMediumManager::updateMedium : nor path nor kivMediumId are present in properties !!!");
        return E_FAIL;
    }
    const std::vector<MediaAutoReleaseConnection*> databases = targets(connection, login);
    if (databases.empty()) {
        logError(L"********* CMediumManager::updateMedium : no database for login '%ls' !!!", login.c_str());
        return E_FAIL;
    }
    int32_t result = S_OK;
    // All databases are visited even after a failure, each with its own copy of the map.
    for (MediaAutoReleaseConnection* holder : databases)
        result = worse(result, updateMediumIn(*holder, map, path, givenId));
    return result;
}

int32_t CMediumManager::updateMediumIn(MediaAutoReleaseConnection& holder, VectorInfo_s map, const std::wstring& path,
                                       const std::wstring& givenId)
{
    // Checked before the first write to this database. Databases already done are simply updated
    // again when the map comes back from the queue.
    if (g_Shutdown) {
        m_stoppedByShutdown = true;
        return E_FAIL;
    }
    const wchar_t* const failure = L"********* CMediumManager::updateMedium : failed to add property !!!";
    const std::wstring source = valueOf(map, L"source");
    CMedium medium(path, &holder, givenId);
    // An update does not create media: an unknown one is a failure, unlike in addMediumTo.
    if (medium.getDBId() <= 0) {
        logError(L"********* CMediumManager::updateMedium : Failed to get medium Id !!!");
        return E_FAIL;
    }
    if (medium.linkWithUser(true) < 0) {
        logError(L"********* CMediumManager::updateMedium : Failed to link with user !!!");
        return E_FAIL;
    }
    CThumbnail thumbnail(&holder);
    thumbnail.setPath(path);

    std::wstring type;
    // Written at once and removed from the map; the objects are told as well, since the thumbnail
    // made later depends on the type.
    if (take(map, L"mediaType", type)) {
        CMediumProperty property(type, L"mediaType", &holder);
        if (medium.updateProperty(property, nullptr, true) < 0) logError(L"%ls", failure);
        thumbnail.setMediaType(type);
        medium.setMediaType(type);
    }

    // Needed only to detect a move, which takes a given id; without one the medium was looked up
    // by the path itself.
    const std::wstring storedPath = givenId.empty() ? std::wstring() : medium.getProperty(L"path");
    if (!givenId.empty() && !storedPath.empty() && !path.empty() && storedPath != path) {
        // The file moved: the medium keeps its id and takes the new path.
        medium.updatePropertyValue(L"path", path, nullptr, true);
    } else if (!givenId.empty() && !path.empty()) {
        // Reached when the stored path is empty or equals the given one. Another medium may hold
        // that path under a different id, and the sources then decide which record is kept.
        CMedium other(path, &holder, std::wstring());
        const std::wstring otherId = other.getKivId();
        if (!otherId.empty() && otherId != givenId) {
            const std::wstring otherSource = other.getProperty(L"source");
            if (source == otherSource) {
                // Same rule as when adding: with equal sources an attachment is declined, and any
                // other medium goes on with the record found under the path.
                if (isAttachmentType(type)) return S_FALSE;
            } else if (otherSource == L"local") {
                // A local record yields its id to the one given by the other source, so the path
                // keeps a single record.
                if (other.updateKivMediumId(givenId) < 0) return E_FAIL;
            } else if (source == L"local") {
                // A local update takes over a record known from a playlist but declines one that
                // belongs to any other source.
                if (otherSource != L"local.playlist") return S_FALSE;
                map[L"source"] = L"local";
            }
            medium = other;
            // The replaced object lacks the type set earlier, so it is set again.
            medium.setMediaType(type);
        }
    }

    const Remaining remaining = storeRemaining(medium, thumbnail, map, &holder, false, failure);
    // Without a type in the map the stored one is used, so that a photo is still recognised when
    // only other properties changed.
    const std::wstring storedType = type.empty() ? medium.getProperty(L"mediaType") : type;
    if ((remaining.thumbnailWanted || equalsNoCase(storedType, L"photo.file")) && source != L"PVR") {
        medium.setMediaType(storedType);
        thumbnail.setMediaType(storedType);
        // Unlike in addMediumTo, an existing thumbnail id does not prevent this: an update that
        // asks for a picture, or any update of a photo, sets the thumbnail again.
        medium.setThumbnail(thumbnail);
    }
    ++g_filesUpdated;
    ScanListener::countProcessedMedium(storedType);
    return S_OK;
}

// Links a stored medium with a user without changing its other properties. The login entry is
// required; should it be empty, all open databases are visited and the last one decides the
// result.
int32_t CMediumManager::linkUserMedium(VectorInfo_s& map)
{
    std::wstring login, path, givenId;
    if (!take(map, L"kivLogin", login)) {
        logError(L"********* CMediumManager::linkUserMedium : kivLogin not present in properties !!!");
        return E_FAIL;
    }
    take(map, L"path", path);
    take(map, L"kivMediumId", givenId);
    // Only the presence of the key matters; it becomes the flag passed to linkWithUser, which the
    // add and update handlers set to true.
    const bool available = map.find(L"FORCE_RELINK") != map.end();
    const std::vector<MediaAutoReleaseConnection*> databases = targets(nullptr, login);
    if (databases.empty()) {
        logError(L"********* CMediumManager::linkUserMedium : no database for login '%ls' !!!", login.c_str());
        return E_FAIL;
    }
    int32_t linked = E_FAIL;
    std::wstring type;
    for (MediaAutoReleaseConnection* holder : databases) {
        if (givenId.empty() && path.empty()) {
            logError(L"********* CMediumManager::linkUserMedium : kivMediumId and path not present in properties !!!");
            return E_FAIL;
        }
        // A given id wins over the path, which is then used for neither the look-up nor the log.
        CMedium medium = givenId.empty() ? CMedium(path, holder, std::wstring()) : CMedium(holder, givenId);
        linked = medium.linkWithUser(available);
        type = medium.getProperty(L"mediaType");
    }
    if (linked < 0) {
        logDebug(L"CMediumManager::linkUserMedium : can't link %ls with user", givenId.empty() ? path.c_str()
                                                                                            : givenId.c_str());
        // A link that fails is reported as a refusal, not an error, so the sink does not log it as
        // data that could not be added.
        return S_FALSE;
    }
    ScanListener::countProcessedMedium(type);
    ++g_filesLinked;
    return S_OK;
}

// Looks the extension up in the database's Extensions table and maps its MIME type to one of four
// kinds. An unknown extension or a failed query ends as a document.
std::wstring CMediumManager::GetMediaType(MediaAutoReleaseConnection& holder, const std::wstring& extension)
{
    std::wstring ext(toLowerFixed(CStdStr<wchar_t>(extension.c_str())).c_str());
    // Brings the text to the form used for the look-up: "MP3" and ".mp3" both become ".mp3", and
    // an empty extension becomes ".".
    if (ext.empty() || ext[0] != L'.') ext.insert(0, L".");
    std::wstring mime;
    try {
        DBStatement statement = holder.connection->GetStatement(L"SELECT MimeType FROM Extensions WHERE Extension=?");
        statement.BindText(1, ext);
        if (statement.Step()) mime = statement.ColumnText(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CMediumManager::GetMediaType : statement threw exception %ls", e.getMessage().c_str());
    }
    // Without a MIME type the extension alone is not tested any further.
    if (mime.empty()) return L"document.file";
    // The order matters if more than one test accepts the pair: audio comes before photo, photo
    // before video.
    if (isAudioMedia(ext, mime)) return L"audio.file";
    if (isPhotoMedia(ext, mime)) return L"photo.file";
    if (isVideoMedia(ext, mime)) return L"video.file";
    return L"document.file";
}
