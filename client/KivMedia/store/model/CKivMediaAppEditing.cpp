// The application's edits of stored media properties on behalf of bus
// clients: attributes of several media, one property value for all media of
// a login, the tags, one more list value, the play position.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CSorting.h"
#include "kiv/store/MediaKinds.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"

#include <array>
#include <initializer_list>
#include <cwctype>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr unsigned kAttributeWaitMs = 25000;

std::wstring trimmed(const std::wstring& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool fileExists(const std::wstring& path)
{
    struct stat info {};
    return !path.empty() && ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::unique_ptr<MediaAutoReleaseConnection> connectionFor(const std::wstring& login)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) throw VekAccessDeniedException();
    return holder;
}

/// Begins a transaction or, with the operation's log line, throws 403.
void begin(MediaAutoReleaseConnection& holder, const wchar_t* operation)
{
    if (!holder.connection->BeginTransaction()) {
        logError(L"[CKivMediaApp::%ls] Can't get access to database !!!!", operation);
        throw VekAccessDeniedException();
    }
}

/// An SQL error rolls back and ends the request with -1.
[[noreturn]] void failed(MediaAutoReleaseConnection& holder, const wchar_t* operation, const SQLException& e)
{
    logError(L"[CKivMediaApp::%ls] SQL Exception : %ls", operation, e.getMessage().c_str());
    holder.connection->RollbackTransaction();
    throw VekException();
}

const wchar_t* const kPairsOf = L"SELECT p.PropID FROM PropValue AS pv, PropName as pn, Property as p WHERE "
                                L"p.PropValueID = pv.PropValueID AND p.PropNameID = pn.PropNameID AND pn.Text = ? AND "
                                L"pv.Text = ?";

/// Runs one statement whose parameters are 64-bit numbers.
void runWithIds(MediaAutoReleaseConnection& holder, const std::wstring& sql, std::initializer_list<int64_t> ids)
{
    DBStatement statement = holder.connection->GetStatement(sql);
    int index = 1;
    for (const int64_t id : ids) statement.BindInt64(index++, id);
    statement.Step();
    statement.Reset();
}

/// The media linked to the pair propId, in id order; none for no pair.
std::vector<int64_t> mediaLinkedTo(MediaAutoReleaseConnection& holder, int64_t propId)
{
    std::vector<int64_t> media;
    if (propId <= 0) return media;
    DBStatement statement =
        holder.connection->GetStatement(L"SELECT MediumID FROM MediumPropMap WHERE PropID=? ORDER BY MediumID");
    statement.BindInt64(1, propId);
    while (statement.Step()) media.push_back(statement.ColumnInt64(0));
    statement.Reset();
    return media;
}

/// The sort table's name; only the fixed sorted names ever form it.
std::wstring sortTable(const std::wstring& name) { return L"Medium_" + name; }

/// The media whose sort row of name points to the value row valueId.
std::vector<int64_t> sortedMediaOf(MediaAutoReleaseConnection& holder, const std::wstring& name, int64_t valueId)
{
    std::vector<int64_t> media;
    DBStatement statement =
        holder.connection->GetStatement(L"SELECT mediumId FROM " + sortTable(name) + L" WHERE PropValueID=?");
    statement.BindInt64(1, valueId);
    while (statement.Step()) media.push_back(statement.ColumnInt64(0));
    statement.Reset();
    return media;
}

/// After the links of one value of a sorted property are gone: the media
/// that were sorted by it get another value they still hold, or no row.
/// The table's triggers record the change for the search cache.
void resortWithout(MediaAutoReleaseConnection& holder, const std::wstring& name, int64_t valueId, int64_t nameId)
{
    const std::vector<int64_t> media = sortedMediaOf(holder, name, valueId);
    runWithIds(holder, L"DELETE FROM " + sortTable(name) + L" WHERE PropValueID=?", {valueId});
    const std::wstring refill = L"INSERT OR IGNORE INTO " + sortTable(name) +
                                L" (mediumId, PropValueID) SELECT mpm.MediumID, MAX(p.PropValueID) FROM MediumPropMap "
                                L"AS mpm JOIN Property AS p ON p.PropID=mpm.PropID WHERE mpm.MediumID=? AND "
                                L"p.PropNameID=? GROUP BY mpm.MediumID";
    for (const int64_t medium : media) runWithIds(holder, refill, {medium, nameId});
}

} // namespace

void CKivMediaApp::setTagWriter(TagWriter writer)
{
    std::lock_guard<std::mutex> lock(m_tagWriterLock);
    m_tagWriter = std::move(writer);
}

void CKivMediaApp::writeTag(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    // Only files of a kind whose tags can be written.
    if (!isTagWritingEnabled() || !fileExists(path) || !isTaggableFile(path)) return;
    TagWriter writer;
    {
        std::lock_guard<std::mutex> lock(m_tagWriterLock);
        writer = m_tagWriter;
    }
    // A failed write into the file is not reported: the stored change stands.
    if (writer) writer(path, name, value);
}

int32_t CKivMediaApp::setMediaAttributes(const std::wstring& requester, const std::wstring& login, const VARIANT& ids,
                                         const VARIANT& attributes)
{
    auto holder = connectionFor(login);
    std::vector<std::pair<std::wstring, HeldVariantPtr>> media;
    const LONG n = VUtil::GetArrayLength(ids);
    for (LONG i = 0; i < n; ++i) {
        try {
            const std::wstring id = VUtil::GetElementWString(ids, i);
            CMedium medium(holder.get(), id);
            if (medium.getAuthorization(this, 0, requester, &attributes, login) != 0) {
                logError(L"CKivMediaApp::setMediaAttributes : authorization denied");
                continue;
            }
            auto copy = std::make_shared<HeldVariant>();
            VariantCopy(&copy->v, &attributes);
            media.emplace_back(id, copy);
        } catch (const VekException& e) {
            logError(L"CKivMediaApp::setMediaAttributes : InParams formatting problem %ls", e.getMessage());
        }
    }
    return applyAttributes(L"setMediaAttributes", *holder, media);
}

int32_t CKivMediaApp::setMediaAttributeList(const std::wstring& requester, const std::wstring& login,
                                            const VARIANT& list)
{
    auto holder = connectionFor(login);
    std::vector<std::pair<std::wstring, HeldVariantPtr>> media;
    const LONG n = VUtil::GetArrayLength(list);
    for (LONG i = 0; i < n; ++i) {
        try {
            HeldVariant element;
            VUtil::GetElement_VARIANT(list, i, element.v);
            const std::wstring id = VUtil::GetElementWString(element.v, 0);
            auto attributes = std::make_shared<HeldVariant>();
            VUtil::GetElement_VARIANT(element.v, 1, attributes->v);
            VUtil::checkType(attributes->v, VT_ARRAY | VT_VARIANT, nullptr);
            CMedium medium(holder.get(), id);
            if (medium.getAuthorization(this, 0, requester, &attributes->v, login) != 0) {
                logError(L"CKivMediaApp::setMediaAttributeList : authorization denied");
                continue;
            }
            media.emplace_back(id, attributes);
        } catch (const VekException& e) {
            logError(L"CKivMediaApp::setMediaAttributeList : InParams formatting problem %ls", e.getMessage());
        }
    }
    return applyAttributes(L"setMediaAttributeList", *holder, media);
}

int32_t CKivMediaApp::applyAttributes(const wchar_t* operation, MediaAutoReleaseConnection& holder,
                                      const std::vector<std::pair<std::wstring, HeldVariantPtr>>& media)
{
    if (!holder.connection->BeginTransactionTimed(kAttributeWaitMs, false)) {
        logError(L"CKivMediaApp::%ls : can't get access database !!!", operation);
        throw VekAccessDeniedException();
    }
    int32_t result = 0;
    // The files' tags follow only a committed change.
    std::vector<std::array<std::wstring, 3>> tagWrites;
    for (const auto& [id, attributes] : media) {
        CMedium medium(&holder, id);
        const std::wstring path = medium.getProperty(L"path");
        std::vector<std::wstring> tags;
        const LONG n = VUtil::GetArrayLength(attributes->v);
        for (LONG j = 0; j < n; ++j) {
            try {
                std::wstring name, value;
                VUtil::GetPair(attributes->v, j, name, value);
                value = trimmed(value);
                if (name == L"tags") {
                    tags.push_back(value);
                    continue;
                }
                CMediumProperty property(value, name, &holder);
                if (medium.updateProperty(property, nullptr, false) < 0) {
                    logError(L"CKivMediaApp::%ls : updateProperty failed for %ls : %ls !!!", operation, name.c_str(),
                             value.c_str());
                    result = E_FAIL;
                }
                tagWrites.push_back({path, name, value});
            } catch (const VekException& e) {
                logError(L"CKivMediaApp::%ls : array of attributes formatting problem: %s", operation, e.what());
            }
        }
        if (!tags.empty()) {
            medium.deleteProperties(L"tags");
            std::wstring joined;
            for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
                medium.setPropertyValue(L"tags", *it);
                joined = *it + L" " + joined;
            }
            tagWrites.push_back({path, L"tags", trimmed(joined)});
        }
    }
    if (result < 0) {
        holder.connection->RollbackTransaction();
        return result;
    }
    if (!holder.connection->CommitTransaction()) return E_FAIL;
    for (const auto& [path, name, value] : tagWrites) writeTag(path, name, value);
    return result;
}

int32_t CKivMediaApp::EditProperties(const std::wstring& login, const std::wstring& name, const std::wstring& oldValue,
                                     const std::wstring& newValue)
{
    auto holder = connectionFor(login);
    // Nothing to change: the links stay as they are.
    if (oldValue == newValue) return 0;
    begin(*holder, L"EditProperties");
    try {
        CMediumProperty old(oldValue, name, holder.get());
        CMediumProperty fresh(newValue, name, holder.get());
        // Values are stored once whatever their letter case: two texts that
        // differ only in case name the same pair, and moving it onto itself
        // would end in deleting every link to it.
        const int64_t oldId = old.getID();
        if (oldId > 0 && fresh.getID() == oldId) {
            holder->connection->RollbackTransaction();
            return 0;
        }
        if (fresh.getID() <= 0 && (fresh.addToDB() < 0 || fresh.getID() <= 0)) {
            logError(L"[CKivMediaApp::EditProperties] Couldn't add property: %ls: %ls", name.c_str(), newValue.c_str());
            holder->connection->RollbackTransaction();
            throw VekAccessDeniedException();
        }
        // Each medium moves as an indexing update moves a changed value: its
        // grouping property, sort row (whose triggers tell the search cache)
        // and virtual folders follow, and a medium that has both values keeps
        // one link to the new one.
        const std::vector<int64_t> media = mediaLinkedTo(*holder, oldId);
        for (const int64_t id : media) {
            CMedium medium(holder.get(), id);
            if (medium.replaceValue(old, fresh) != 0)
                logWarn(L"[CKivMediaApp::EditProperties] medium %lld kept part of %ls: %ls", static_cast<long long>(id),
                        name.c_str(), oldValue.c_str());
        }
        // The last medium's move removed the old pair; one without media goes here.
        if (media.empty()) old.removeFromDB(true);
        clearUnlinkedValues(*holder);
        holder->connection->CommitTransaction();
    } catch (const SQLException& e) {
        failed(*holder, L"EditProperties", e);
    }
    return 0;
}

int32_t CKivMediaApp::RemoveProperties(const std::wstring& login, const std::wstring& name, const std::wstring& value)
{
    auto holder = connectionFor(login);
    begin(*holder, L"RemoveProperties");
    try {
        DBStatement unlink = holder->connection->GetStatement(std::wstring(L"DELETE FROM MediumPropMap WHERE PropID IN ( ") +
                                                              kPairsOf + L")");
        unlink.BindText(1, name);
        unlink.BindText(2, value);
        CMediumProperty gone(value, name, holder.get());
        const bool sorted = CSorting::isSortedProperty(name) && gone.getID() > 0;
        const int64_t valueId = sorted ? gone.getPropValueID() : -1;
        const int64_t nameId = sorted ? gone.getPropNameID() : -1;
        unlink.Step();
        unlink.Reset();
        if (sorted) resortWithout(*holder, name, valueId, nameId);
        gone.removeFromDB(true);
        clearUnlinkedValues(*holder);
        holder->connection->CommitTransaction();
    } catch (const SQLException& e) {
        failed(*holder, L"RemoveProperties", e);
    }
    return 0;
}

int32_t CKivMediaApp::ClearTags(const std::wstring& login)
{
    auto holder = connectionFor(login);
    begin(*holder, L"ClearTags");
    try {
        const wchar_t* const statements[] = {
            L"DELETE FROM MediumPropMap WHERE PropID IN( SELECT P.PropID FROM PropValue pv, Property p, PropName pn "
            L"WHERE p.PropValueId = pv.PropValueId AND p.PropNameId = pn.PropNameId AND pn.Text = ?)",
            L"DELETE FROM Property WHERE PropID IN( SELECT P.PropID FROM PropValue pv, Property p, PropName pn WHERE "
            L"p.PropValueId = pv.PropValueId AND p.PropNameId = pn.PropNameId AND pn.Text = ?)"};
        for (const wchar_t* sql : statements) {
            DBStatement statement = holder->connection->GetStatement(sql);
            statement.BindText(1, L"tags");
            statement.Step();
            statement.Reset();
        }
        clearUnlinkedValues(*holder);
        holder->connection->CommitTransaction();
    } catch (const SQLException& e) {
        failed(*holder, L"ClearTags", e);
    }
    return 0;
}

int32_t CKivMediaApp::AddSinglePropertyValue(const std::wstring& login, const std::wstring& id,
                                             const std::wstring& name, const std::wstring& value)
{
    auto holder = connectionFor(login);
    begin(*holder, L"AddSinglePropertyValue");
    CMedium medium(holder.get(), id);
    const int64_t dbId = medium.getDBId();
    if (dbId <= 0) {
        holder->connection->RollbackTransaction();
        logError(L"[CKivMediaApp::AddSinglePropertyValue] medium '%lld' does not exist", static_cast<long long>(dbId));
        throw VekNotFoundException();
    }
    const int32_t stored = medium.setPropertyValue(name, value);
    if (stored < 0) {
        // Nothing half-written stays behind a failure.
        holder->connection->RollbackTransaction();
        return stored;
    }
    holder->connection->CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::SetPlayPosition(const std::wstring& login, const std::wstring& id, int32_t position)
{
    auto holder = connectionFor(login);
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::SetPlayPosition can' t access to DB !!");
        throw VekAccessDeniedException();
    }
    std::wstring resolved = id, playlistId;
    int32_t track = -1;
    if (getPlaylistKivMediumID(*holder, resolved, playlistId, track) < 0) {
        holder->connection->RollbackTransaction();
        logError(L"CKivMediaApp::SetPlayPosition : getPlaylistKivMediumID failed !");
        throw VekNotFoundException();
    }
    CMedium medium(holder.get(), resolved);
    const int32_t result = medium.updatePropertyValue(L"lastPlayPosition", std::to_wstring(position), nullptr, false);
    if (result < 0) holder->connection->RollbackTransaction();
    else holder->connection->CommitTransaction();
    return result;
}
