/*
 * Brings the web channels of a local XML list into the libraries of the known logins. The first
 * pass reports the list's streams on behalf of one login; the second compares the list with the
 * channels stored for each login and queues deletions, updates and additions as property maps.
 * Both passes start with openList, which checks the document's shape for the steps after it, and
 * then ask decide whether a login needs the list at all. The SQL statements here only read;
 * changes leave through the push calls. A stop request is tested between the steps and ends either
 * pass early.
 */
#include "kiv/indexing/InternetChannelsMediaSource.h"

#include "kiv/indexing/ScanListener.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/LoginQuery.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include <tinyxml.h>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <set>

namespace {

/// The logins of the module's current database manager; none without one.
std::vector<std::wstring> libraryLogins()
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

// The medium of a MediumPropMap row has the property named by the first
// placeholder.
const wchar_t* const kHasProperty =
    L"SELECT a.MediumID FROM MediumPropMap AS a JOIN Property AS p ON p.PropID=a.PropID "
    L"JOIN PropName AS n ON n.PropNameID=p.PropNameID JOIN PropValue AS v ON v.PropValueID=p.PropValueID "
    L"WHERE n.Text=? ";

// TinyXML may return a null pointer for a missing text, which becomes an empty string here.
std::wstring wide(const char* utf8) { return utf8 ? kiv::platform::utf8ToWide(utf8) : std::wstring(); }

// The reference points into row or at the static empty string, so it must not be kept longer than
// row. A missing field and an empty one look the same to the caller.
const std::wstring& field(const std::map<std::wstring, std::wstring>& row, const wchar_t* name)
{
    static const std::wstring empty;
    const auto it = row.find(name);
    return it == row.end() ? empty : it->second;
}

// A row without a streamFormat field passes, since its empty text differs from "r".
bool isRealStream(const std::map<std::wstring, std::wstring>& row) { return field(row, L"streamFormat") != L"r"; }

} // namespace

InternetChannelsMediaSource::InternetChannelsMediaSource(CKivMediaApp* app, std::vector<CUser> users,
                                                         std::wstring listName, bool force)
    : MediaSource(app, std::move(users)), m_listName(std::move(listName)), m_force(force)
{
}

InternetChannelsMediaSource::~InternetChannelsMediaSource()
{
    // The scan thread works on this object's members, so it is told to stop and then waited for
    // while they still exist.
    stopScan();
    joinScanThread();
}

void InternetChannelsMediaSource::scan()
{
    // Any pass number other than 0 and 1 does nothing.
    if (getPass() == 0)
        prescan();
    else if (getPass() == 1)
        fullscan();
}

// The returned element belongs to document, so the caller's document must live as long as the
// pointer is used. Null means there is nothing to do, and the reason has been logged except after
// a stop. The pass name serves the log text alone.
const TiXmlElement* InternetChannelsMediaSource::openList(TiXmlDocument& document, const wchar_t* pass)
{
    std::wstring path;
    try {
        path = std::wstring(CFileTools::getDataFolder()) + L"/" + m_listName + L".xml";
    } catch (const std::exception&) {
        logError(L"[InternetChannelsMediaSource::%ls] Cannot access data folder", pass);
        return nullptr;
    }
    const std::string bytes = kiv::platform::wideToFileName(path);
    struct stat info {};
    // A list file that cannot be found is treated as an ordinary end of the pass, not as an error,
    // so the second pass still sends its closing notification.
    if (::stat(bytes.c_str(), &info) != 0) {
        if (getPass() == 0) {
            logInfo(L"---- Import internet channels - first pass done");
        } else {
            ScanListener::notifyDBUpdated();
            logInfo(L"---- Import internet channels done");
        }
        return nullptr;
    }
    if (isStopped())
        return nullptr;
    // TinyXML reads no document type declaration: entity references other
    // than the five predefined ones stay as they are written.
    if (!document.LoadFile(bytes.c_str(), TIXML_ENCODING_UNKNOWN)) {
        logWarn(L"CInternetChannelsScan::scan : XML file cannot be loaded! : %X %ls",
                static_cast<unsigned>(document.ErrorId()), wide(document.ErrorDesc()).c_str());
        return nullptr;
    }
    const std::string listName = kiv::platform::wideToUtf8(m_listName);
    const TiXmlElement* list = document.FirstChildElement(listName.c_str());
    if (!list) {
        logError(L"CInternetChannelsScan::scan : No %ls in the XML file", m_listName.c_str());
        return nullptr;
    }
    // listDate follows the date element without testing it and relies on this check.
    if (!list->FirstChildElement("date")) {
        logError(L"CInternetChannelsScan::scan : No date in the XML file");
        return nullptr;
    }
    // The name has already served as file name and root element, but "iTVListing" is the one list
    // whose rows the passes go on to read.
    if (m_listName != L"iTVListing") {
        logError(L"CInternetChannelsScan::scan : Parameter %ls invalid", m_listName.c_str());
        return nullptr;
    }
    return list;
}

static std::wstring listDate(const TiXmlElement* list)
{
    // An empty date element gives an empty string, which never sorts after a stored date. Without
    // force or a pending refresh, a login that has synchronised before then counts as up to date.
    const TiXmlNode* first = list->FirstChildElement("date")->FirstChild();
    return first && first->Value() ? wide(first->Value()) : std::wstring();
}

InternetChannelsMediaSource::Decision InternetChannelsMediaSource::decide(CUser& user, const std::wstring& date)
{
    const std::wstring last = user.getSettingValue(L"webChannel.lastSynchronized");
    const bool refresh = user.getSettingValue(L"webChannel.needUpdate") == L"true";
    if (refresh)
        logInfo(L"---- DB needs WebChannels update");
    if (isStopped())
        return Decision::Stopped;
    // A pending refresh overrides everything else. Otherwise IN_PROCESS holds the login back even
    // when force is set, while force does override the date test. The dates are compared as text,
    // so a newer one must sort after the older; an equal date means up to date, and an empty
    // stored one leads to an import.
    if (!refresh && (last == L"IN_PROCESS" || (!m_force && !last.empty() && !(date > last)))) {
        logInfo(L"---- Internet channels up to date");
        return Decision::UpToDate;
    }
    return refresh ? Decision::Refresh : Decision::Import;
}

const TiXmlElement* InternetChannelsMediaSource::firstRow(const TiXmlElement* resultset)
{
    return resultset->FirstChildElement("row");
}

InternetChannelsMediaSource::Row InternetChannelsMediaSource::readRow(const TiXmlNode* row)
{
    Row fields;
    // A node that is no element, such as a comment between rows, yields an empty row.
    const TiXmlElement* element = row->ToElement();
    for (const TiXmlElement* f = element ? element->FirstChildElement("field") : nullptr; f;
         f = f->NextSiblingElement()) {
        // The name attribute has to be the first one, or the field is ignored. An element <field
        // name="id">12</field> becomes the entry id = 12; if a name occurs twice, the later value
        // wins.
        const TiXmlAttribute* first = f->FirstAttribute();
        if (!first || std::string(first->Name()) != "name")
            continue;
        const TiXmlNode* text = f->FirstChild();
        // A field without text still gets an entry, with an empty value.
        fields[wide(first->Value())] = text && text->ToText() ? wide(text->Value()) : std::wstring();
    }
    return fields;
}

void InternetChannelsMediaSource::prescan()
{
    TiXmlDocument document;
    const TiXmlElement* list = openList(document, L"prescan");
    if (!list)
        return;
    const std::vector<std::wstring> logins = libraryLogins();
    // The first login alone decides whether the rows are counted, whereas fullscan decides anew
    // for each login. The number found here is therefore an estimate of the later work.
    if (!logins.empty()) {
        CUser user(logins.front(), L"", L"", L"", L"");
        const Decision decision = decide(user, listDate(list));
        if (decision == Decision::Stopped)
            return;
        if (decision != Decision::UpToDate) {
            logInfo(L"---- Importing internet channels - First pass");
            const TiXmlElement* resultset = list->FirstChildElement("resultset");
            if (!resultset) {
                logError(L"CInternetChannelsScan::scan : No resultset in the XML file");
                return;
            }
            int found = 0;
            for (const TiXmlNode* row = firstRow(resultset); row; row = row->NextSibling()) {
                if (isStopped())
                    return;
                const Row fields = readRow(row);
                if (!isRealStream(fields))
                    continue;
                // Path and media type are enough for this pass; the remaining fields are read
                // again in fullscan.
                FileRecord record{field(fields, L"path"), {{L"mediaType", field(fields, L"mediaType")}}};
                onMedium(record);
                ++found;
            }
            logInfo(L"---- ImportInternetChannel: Found %d WebChannels", found);
        }
    }
    logInfo(L"---- Import internet channels - first pass done");
}

void InternetChannelsMediaSource::fullscan()
{
    TiXmlDocument document;
    const TiXmlElement* list = openList(document, L"fullscan");
    if (!list)
        return;
    const std::wstring date = listDate(list);
    const std::vector<std::wstring> logins = libraryLogins();
    // The document is loaded once and its rows are walked again for each login, so a login's
    // settings and stored channels decide what is queued for it.
    for (const std::wstring& login : logins) {
        CUser user(login, L"", L"", L"", L"");
        const Decision decision = decide(user, date);
        if (decision == Decision::Stopped)
            return;
        if (decision == Decision::UpToDate)
            continue;
        logInfo(L"---- Importing internet channels");
        // The map leads from medium id to channelId. An empty channelId marks a medium stored
        // without one, which both the refresh and the removal below look for.
        std::map<std::wstring, std::wstring> channels = getWebChannels(login, {L"audio.web", L"tv.web"});
        if (isStopped())
            return;
        const TiXmlElement* resultset = list->FirstChildElement("resultset");
        // The same document serves all logins, so a missing resultset ends the pass instead of
        // moving on to the next login.
        if (!resultset) {
            logError(L"CInternetChannelsScan::scan : No resultset in the XML file");
            return;
        }
        // The refresh has to run before the removal below: it writes the new channelId of each
        // medium it updates into channels, and without that entry the medium would be deleted as
        // obsolete.
        if (decision == Decision::Refresh && !refreshOldEntries(login, resultset, channels))
            return;

        std::set<std::wstring> listed;
        // The id of a row is taken whether or not the row is a real stream, so a stored channel
        // stays as long as the list names it. insert copies the text before the temporary row is
        // destroyed.
        for (const TiXmlNode* row = firstRow(resultset); row; row = row->NextSibling())
            listed.insert(field(readRow(row), L"id"));
        int obsolete = 0;
        for (const auto& [id, channelId] : channels) {
            // With stored media 7 = "a", 8 = "" and 9 = "z" and a list naming just "a", media 8
            // and 9 are removed.
            if (channelId.empty() || !listed.count(channelId)) {
                pushPropertyQueue({{L"DELETE_FILE", L"DELETE_FILE"}, {L"kivMediumId", id}});
                ++obsolete;
            }
        }
        logInfo(L"---- ImportInternetChannel: removing %d obsolete WebChannels", obsolete);

        int imported = 0;
        for (const TiXmlNode* row = firstRow(resultset); row; row = row->NextSibling()) {
            if (isStopped())
                return;
            const Row fields = readRow(row);
            if (!isRealStream(fields))
                continue;
            VectorInfo_s map;
            // Two list names are translated to the property names used in the library, and the
            // others pass through unchanged. It is this renaming that makes the id available as
            // channelId to getWebChannels in a later scan.
            for (const auto& [name, value] : fields)
                map[name == L"lastUpdated" ? L"lastModified" : name == L"id" ? L"channelId" : name] = value;
            // The fixed entries are written after the row's fields, so a list field of the same
            // name cannot override them.
            map[L"kivMediumId"] = L"";
            map[L"ADD_WEBCHANNEL"] = m_force ? L"ADD_FILE" : L"ADD_ONLY";
            map[L"source"] = L"web";
            map[L"kivLogin"] = L"";
            pushPropertyQueue(std::move(map));
            ++imported;
        }
        logInfo(L"---- Imported %d internet channels", imported);
        // The date is queued after the rows. A stop inside the loop returns before this point, so
        // the login keeps its old date and is not taken for synchronised.
        pushPropertyQueue({{L"SET_USER_SETTING", L"SET_USER_SETTING"},
                           {L"SETTING_NAME", L"webChannel.lastSynchronized"},
                           {L"SETTING_VALUE", date},
                           {L"kivLogin", login}});
    }
    // This is also reached when no login needed an import.
    ScanListener::notifyDBUpdated();
    logInfo(L"---- Import internet channels done");
}

bool InternetChannelsMediaSource::refreshOldEntries(const std::wstring& login, const TiXmlElement* resultset,
                                                    std::map<std::wstring, std::wstring>& channels)
{
    logInfo(L"---- ImportInternetChannel: Updating WebChannels");
    // Media that already carry a channelId are deleted, while those without one are left for the
    // loop below to match with the list. Their map entries stay, so the loop can still tell the
    // two kinds apart.
    for (const auto& [id, channelId] : channels)
        if (!channelId.empty())
            pushPropertyQueue({{L"DELETE_FILE", L"DELETE_FILE"}, {L"kivMediumId", id}});
    // The holder has to live through the loop, since findOldEntries works on its connection.
    // Without a connection no old entries are found, and each real stream takes the link branch.
    std::unique_ptr<MediaAutoReleaseConnection> holder = MediaAutoReleaseConnection::forLogin(login);
    int updated = 0;
    for (const TiXmlNode* row = firstRow(resultset); row; row = row->NextSibling()) {
        if (isStopped())
            return false;
        const Row fields = readRow(row);
        std::vector<std::wstring> ids;
        if (holder && holder->connection)
            ids = findOldEntries(*holder->connection, fields);
        // A medium can be claimed once: after a row has updated it, its map entry is no longer
        // empty and a later row matching it goes to the link branch. The test reads the map, so it
        // does not depend on when the queued changes are carried out.
        if (!ids.empty() && channels[ids.front()].empty()) {
            // The first match is kept and the rest are duplicates: from ids 12, 15 and 20, medium
            // 12 is updated while 15 and 20 are deleted.
            for (std::size_t i = 1; i < ids.size(); ++i)
                pushPropertyQueue({{L"DELETE_FILE", L"DELETE_FILE"}, {L"kivMediumId", ids[i]}});
            // If the row is no real stream, the entry stays empty and fullscan then removes the
            // medium as obsolete.
            if (isRealStream(fields)) {
                pushPropertyQueue({{L"UPDATE_FILE", L"UPDATE_FILE"},
                                   {L"kivMediumId", ids.front()},
                                   {L"path", field(fields, L"path")},
                                   {L"channelId", field(fields, L"id")},
                                   {L"mediaType", field(fields, L"mediaType")}});
                channels[ids.front()] = field(fields, L"id");
                ++updated;
            }
        } else if (isRealStream(fields)) {
            pushLinkUserMedium(field(fields, L"path"), login);
        }
    }
    // Queued after the last row, so a stop in the loop leaves the refresh pending.
    pushPropertyQueue({{L"SET_USER_SETTING", L"SET_USER_SETTING"},
                       {L"SETTING_NAME", L"webChannel.needUpdate"},
                       {L"SETTING_VALUE", L"FALSE"}});
    logInfo(L"---- ImportInternetChannel: Updated %d WebChannels", updated);
    return true;
}

std::vector<std::wstring> InternetChannelsMediaSource::findOldEntries(DBConnection& connection, const Row& row)
{
    std::vector<std::wstring> ids;
    const auto collect = [&ids](DBStatement& statement) {
        while (statement.Step()) {
            // The linear search drops duplicates but keeps the order of arrival. Path matches
            // therefore stay ahead of name matches, and refreshOldEntries keeps the first id.
            const std::wstring id = statement.ColumnText(0);
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        statement.Reset();
    };
    try {
        // kHasProperty ends inside an open WHERE clause, so each use adds its own condition on
        // v.Text and the closing bracket. It brings one placeholder for the property name, and the
        // added condition brings the next for the value.
        DBStatement byPath = connection.GetStatement(std::wstring(L"SELECT DISTINCT MediumIDStr FROM Mediums WHERE "
                                                                  L"MediumID IN (") +
                                                     kHasProperty + L"AND v.Text=?) ORDER BY MediumIDStr");
        byPath.BindText(1, L"path");
        byPath.BindText(2, field(row, L"path"));
        collect(byPath);
        const std::wstring& title = field(row, L"title");
        const std::wstring& country = field(row, L"country");
        // Title and country must both be known, as either one alone could match unrelated media.
        // Unlike the path, they are compared without regard to ASCII case.
        if (!title.empty() && !country.empty()) {
            // The values are bound as they stand: an apostrophe is a letter here.
            DBStatement byName = connection.GetStatement(
                std::wstring(L"SELECT DISTINCT MediumIDStr FROM Mediums WHERE MediumID IN (") + kHasProperty +
                L"AND v.Text=? COLLATE NOCASE) AND MediumID IN (" + kHasProperty +
                L"AND v.Text=? COLLATE NOCASE) ORDER BY MediumIDStr");
            byName.BindText(1, L"title");
            byName.BindText(2, title);
            byName.BindText(3, L"country");
            byName.BindText(4, country);
            collect(byName);
        }
    } catch (const SQLException& e) {
        // Ids collected before the failure are still returned, so path matches survive a failing
        // name query.
        logError(L"CInternetChannelsScan::scan: statement threw exception %ls", e.getMessage().c_str());
    }
    return ids;
}

std::map<std::wstring, std::wstring> InternetChannelsMediaSource::getWebChannels(const std::wstring& login,
                                                                                const std::vector<std::wstring>& types)
{
    std::map<std::wstring, std::wstring> channels;
    // Without types the list in the statement would be empty, so the query is not run.
    if (types.empty())
        return channels;
    // One placeholder per type, separated by commas: two types give "?,?".
    std::wstring typeList;
    for (std::size_t i = 0; i < types.size(); ++i)
        typeList += i ? L",?" : L"?";
    try {
        // The types' placeholders are counted into the text; the types themselves are bound.
        LoginQuery::readRows(
            login,
            L"SELECT m.MediumIDStr, COALESCE((SELECT v.Text FROM MediumPropMap AS a JOIN Property AS p ON "
            L"p.PropID=a.PropID JOIN PropName AS n ON n.PropNameID=p.PropNameID JOIN PropValue AS v ON "
            L"v.PropValueID=p.PropValueID WHERE a.MediumID=m.MediumID AND n.Text=? LIMIT 1), '') FROM Mediums AS m "
            L"WHERE m.MediumID IN (" + std::wstring(kHasProperty) + L"AND v.Text IN (" + typeList +
            L")) AND m.MediumID IN (" + kHasProperty + L"AND v.Text=?) ORDER BY m.MediumIDStr",
            [&channels](const DBStatement& statement) { channels[statement.ColumnText(0)] = statement.ColumnText(1); },
            L"channelId", L"mediaType", types, L"source", L"web");
    } catch (const SQLException& e) {
        // The failure is not passed on: the caller gets the rows read so far, possibly none.
        logError(L"CKivMediaApp::getWebChannels: statement threw exception %ls", e.getMessage().c_str());
    }
    return channels;
}
