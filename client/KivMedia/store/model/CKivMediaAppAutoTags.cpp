// The automatic tags of a login's local media: the file extension and the
// words of the virtual path, queued for the medium manager; and the quick
// listing of one source's media that it walks.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PThread.h"

#include <cwctype>

namespace {

// Gives one row for each medium, property name and value, for the two names bound first. The inner
// query picks the source by the word at position 0 of its text, not by the whole text, so a longer
// source name with the same first word matches too.
const wchar_t* const kSourceListing =
    L"SELECT DISTINCT m.MediumIDStr, pv.Text AS value, pn.Text AS name\n"
    L"FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropName AS pn, PropValue AS pv, Mediums AS m2, "
    L"Property AS p2, MediumPropMap AS mpm2 \n"
    L"WHERE mpm.MediumID=m.MediumID\n"
    L"AND p.PropID=mpm.PropID AND (pn.Text=? OR pn.Text=?) AND p.PropNameID=pn.PropNameID AND "
    L"pv.PropValueID=p.PropValueID\n"
    L"AND m.MediumID = m2.mediumID AND mpm2.PropID = p2.PropID AND m2.MediumID = mpm2.MediumID \n"
    L"AND p2.PropID IN (\n"
    L"SELECT p.PropID\n"
    L"FROM Property AS p, PropValue AS pv, PropName AS pn, Node AS n0, PropNodeMap AS pnm0, Word AS w0, NodeWordMap "
    L"AS nwm0\n"
    L"WHERE ( w0.Text = ? AND nwm0.position=0)\tAND nwm0.WordID = w0.WordID\tAND n0.NodeID=nwm0.NodeID AND "
    L"pnm0.NodeID=n0.NodeID\tAND pv.PropValueID=pnm0.PropValueID\tAND p.PropValueID=pv.PropValueID\n"
    L"AND pn.Text = 'source'\tAND p.PropNameID=pn.PropNameID\n"
    L")\n";

// This condition and the next start with AND, so they must follow the WHERE part and stand before
// the ORDER BY. A rating of '0' counts as not rated and keeps the medium.
const wchar_t* const kExcludeRated =
    L"AND m.MediumID NOT IN ( SELECT m.MediumID FROM Medium_rating AS m, PropValue AS pv WHERE "
    L"m.PropValueID=pv.PropValueID AND pv.Text<>'0' )\n";

const wchar_t* const kExcludeLocalPlaylists =
    L"AND m.MediumID NOT IN ( SELECT m.MediumID AS DBMediumID FROM Property AS p, MediumPropMap AS mpm, Mediums AS "
    L"m, PropValue AS pv, PropName AS pn WHERE p.PropNameID = pn.PropNameID AND p.PropValueID = pv.PropValueID AND "
    L"pn.Text = 'source' AND pv.Text = 'local.playlist' AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID)\n";

/// The separators of the words of a virtual path element.
const wchar_t kTagSeparators[] = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>? \t\n\f";

// Follows the process's locale, unlike sourceLowered; it is used for the file extension.
std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

/// A source name in lower case by one fixed mapping (ASCII and the Latin-1
/// capitals), whatever the process's locale: every process gives the same text.
std::wstring sourceLowered(std::wstring text)
{
    // The lower-case letters of both ranges lie 0x20 above the capitals: 0xC9 becomes 0xE9. 0xD7
    // is the multiplication sign and has no lower case, so it stays.
    for (wchar_t& c : text)
        if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<wchar_t>(c + 0x20);
    return text;
}

} // namespace

// Returns path, then lastModified, then medium id, for media that have both properties. An unknown
// login gives an empty map, and a failed statement gives the entries gathered until then.
std::map<std::wstring, std::map<std::wstring, std::wstring>> CKivMediaApp::getMediaFromSourceOpt(
    const std::wstring& source, const std::wstring& login, bool excludeRated, bool excludeLocalPlaylists)
{
    std::map<std::wstring, std::map<std::wstring, std::wstring>> result;
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) return result;
    std::wstring sql = kSourceListing;
    if (excludeRated) sql += kExcludeRated;
    if (excludeLocalPlaylists) sql += kExcludeLocalPlaylists;
    // The reading loop depends on this order: the rows of a medium lie together, and
    // "lastModified" sorts before "path".
    sql += L"ORDER BY m.MediumIDStr, name;";
    try {
        DBStatement statement = holder->connection->GetStatement(sql);
        statement.BindText(1, L"lastModified");
        statement.BindText(2, L"path");
        // The source's first word as the word index keeps it.
        statement.BindText(3, sourceLowered(source));
        bool row = statement.Step();
        // Each round takes a lastModified row if there is one, then a path row of the same medium.
        // Rows (A, 500, lastModified) and (A, C:\a.mp3, path) become result["C:\a.mp3"]["500"] =
        // A.
        while (row) {
            const std::wstring id = statement.ColumnText(0);
            std::wstring lastModified = L"0", path;
            if (statement.ColumnText(2) == L"lastModified") {
                lastModified = statement.ColumnText(1);
                row = statement.Step();
            }
            // row is tested first, because after the last Step there are no columns to read.
            if (row && statement.ColumnText(0) == id && statement.ColumnText(2) == L"path") {
                path = statement.ColumnText(1);
                row = statement.Step();
            }
            // A medium with neither of the two in this row moves on.
            while (row && statement.ColumnText(0) == id && path.empty() && lastModified == L"0") row = statement.Step();
            // "0" stands for no lastModified, so a medium without one, or stored with "0", is left
            // out. Two media with the same path and time share one entry, and the later id stays.
            if (!path.empty() && lastModified != L"0") result[path][lastModified] = id;
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::getMediaFromSourceOpt : statement threw exception : %ls", e.getMessage().c_str());
    }
    // The number logged counts distinct paths, not media.
    logInfo(L"CKivMediaApp::getMediaFromSourceOpt : %d items in source %ls", static_cast<int>(result.size()),
            source.c_str());
    return result;
}

// Starts the tag walk on its own thread and returns without waiting for it. An unknown login
// throws; a request during a running walk returns 0 just as a started one does.
int32_t CKivMediaApp::GenerateAutoTags(const std::wstring& login)
{
    // The login must be known before the worker starts.
    if (!MediaAutoReleaseConnection::forLogin(login)) throw VekAccessDeniedException();
    std::lock_guard<std::mutex> lock(m_tagThreadLock);
    // One walk at a time: while one runs, a new request starts nothing.
    if (m_tagRunning.load()) return 0;
    // The previous walk has cleared its flag by now, so this join waits only for the thread's last
    // steps.
    if (m_tagThread) m_tagThread->join();
    // Set before the thread exists, so the flag is already up when the worker begins and is
    // cleared by the worker alone.
    m_tagRunning = true;
    {
        // The login has a lock of its own because the worker reads it: m_tagThreadLock is held by
        // others while they join the worker, and a worker waiting for that one would never end.
        std::lock_guard<std::mutex> loginLock(m_tagLoginLock);
        m_tagLogin = login;
    }
    m_tagThread = std::make_unique<PThread>(this, &CKivMediaApp::autoTagsThread);
    return 0;
}

int CKivMediaApp::autoTagsThread(intptr_t)
{
    // Clears m_tagRunning on every way out, the early returns and exceptions included; otherwise
    // no later walk could start.
    struct RunningFlag {
        std::atomic<bool>& flag;
        ~RunningFlag() { flag = false; }
    } running{m_tagRunning};
    std::wstring login;
    {
        std::lock_guard<std::mutex> lock(m_tagLoginLock);
        login = m_tagLogin;
    }
    // The login may be removed while the walk runs: its connection is then refused.
    try {
        // The whole listing is read before the walk, so its statement is finished when the media
        // are opened one by one.
        const auto media = getMediaFromSourceOpt(L"local", login, false, false);
        // Must outlive the loop, since each CMedium works with the raw pointer.
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder) return 0;
        for (const auto& [path, versions] : media) {
            for (const auto& version : versions) {
                if (m_stopping.load()) return 0;
                const std::wstring& id = version.second;
                VectorInfo_s map{{L"UPDATE_FILE", L"UPDATE_FILE"}, {L"kivLogin", login}, {L"path", path}, {L"kivMediumId", id}};
                CMedium medium(holder.get(), id);
                const std::wstring virtualPath = medium.getProperty(L"virtualPath");
                const std::size_t dot = path.rfind(L'.');
                // "C:\Music\Song.MP3" gives "mp3". A path without a dot gives an empty tags1, and
                // the other tags are numbered from 2 either way.
                map[L"tags1"] = dot == std::wstring::npos ? std::wstring() : lowered(path.substr(dot + 1));
                int next = 2;
                TextPieces elements;
                CStdStr<wchar_t> rest(virtualPath.c_str());
                for (int position = 0;;) {
                    const CStdStr<wchar_t> element = rest.Tokenize(L"/", position);
                    // Tokenize reports the end by a negative position, and what it returned with
                    // it is not an element.
                    if (position < 0) break;
                    elements.push_back(element.c_str());
                }
                // The first two elements give no tags. From "Music", "Local", "Pop Rock", "B
                // Sides" come pop, rock and sides as tags2, tags3 and tags4; the one-letter word
                // is dropped without using up a number.
                for (std::size_t i = 2; i < elements.size(); ++i) {
                    TextPieces words;
                    splitToLowerTokens(CStdStr<wchar_t>(elements[i].c_str()), words, kTagSeparators);
                    for (const std::wstring& word : words)
                        if (word.size() > 1) map[L"tags" + std::to_wstring(next++)] = word;
                }
                // Each medium is a queue entry of its own, and the walk itself writes nothing to
                // the medium.
                pushPropertyQueue(map);
            }
        }
        // One commit for the whole walk. A walk that was stopped returns before this and queues
        // none.
        queueCommit();
    } catch (const VekException& e) {
        logWarn(L"CKivMediaApp::autoTagsThread : %ls", e.getMessage());
    }
    return 0;
}

// m_stopping has to be set before the call, as this method does not set it; without it the join
// lasts until the whole walk is done. The lock is held meanwhile, so GenerateAutoTags cannot start
// a new walk.
void CKivMediaApp::joinAutoTags()
{
    // The walk sees the stopping flag at its next medium and ends.
    std::lock_guard<std::mutex> lock(m_tagThreadLock);
    if (m_tagThread) m_tagThread->join();
    // With the pointer empty, a later call finds nothing to join.
    m_tagThread.reset();
}
