// The application's sharing: the share users of a login (a public key and a
// contact e-mail), the media and playlists shared with them, and the share
// test of one medium. Every write runs in one transaction on the login's
// database; the table of share users is reloaded after each commit.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/service/SecretMasking.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CShareUser.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <ctime>
#include <cwctype>
#include <memory>

namespace {

// Positive, so a test for a result below zero does not see it as a failure. A caller has to
// compare with 0 to learn that the medium is shared.
constexpr HRESULT kNotShared = 0x193;
/// Ids bound per statement of RemoveSharedMedia, well below SQLite's host parameter limit.
constexpr std::size_t kIdBatch = 500;

// Throws instead of returning null, so the callers use the holder and its connection without a
// check. The connection is held as long as the pointer lives; holder.reset() gives it up early.
std::unique_ptr<MediaAutoReleaseConnection> connectionOf(const std::wstring& login)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) throw VekAccessDeniedException();
    auto holder = std::make_unique<MediaAutoReleaseConnection>(manager, manager->getConnection(login));
    if (!holder->connection) throw VekAccessDeniedException();
    return holder;
}

/// Rolls the transaction back on every way out that did not commit.
class Transaction {
public:
    Transaction(MediaAutoReleaseConnection& holder, const wchar_t* failureLine) : m_holder(holder)
    {
        // If the begin fails, the constructor throws and the destructor does not run, so a
        // transaction that never started is not rolled back.
        if (!m_holder.connection->BeginTransaction()) {
            logError(failureLine);
            throw VekAccessDeniedException();
        }
    }
    ~Transaction()
    {
        if (!m_done) m_holder.connection->RollbackTransaction();
    }
    // A copy would share the connection, and its destructor could roll back what the other one has
    // yet to commit.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit()
    {
        m_holder.connection->CommitTransaction();
        // Set after the commit. If CommitTransaction throws, the mark is still false and the
        // destructor rolls back.
        m_done = true;
    }
    // Ends the transaction before the scope does, for error paths that go on to log, return or
    // throw. The mark keeps the destructor from rolling back a second time.
    void rollback()
    {
        m_holder.connection->RollbackTransaction();
        m_done = true;
    }

private:
    // A reference, so the holder has to be declared before the Transaction in the same scope and
    // is then destroyed after it.
    MediaAutoReleaseConnection& m_holder;
    bool m_done{false};
};

/// The share user's counts for audio, video, photo and document, read on the
/// caller's connection so that its own uncommitted shares count.
void countsByType(MediaAutoReleaseConnection& holder, CShareUser& user, VARIANT& out)
{
    VariantClear(&out);
    VUtil::CreateVariantArray(out, 4);
    LONG index = 0;
    // The order is part of the answer: index 0 is audio, 1 video, 2 photo and 3 document. entry
    // copies the four by position, so changing the list moves values for every reader.
    for (const wchar_t* type : {L"audio", L"video", L"photo", L"document"}) {
        HeldVariant counts;
        counts.v = user.getCountsArray(holder, type);
        VUtil::PutElement_VARIANT(out, index++, counts.v);
    }
}

/// [key, counts by type..., extra] with the four counts spread (spread) or as one element.
void entry(MediaAutoReleaseConnection& holder, CShareUser& user, const std::wstring& key, bool spread,
           const LONG* flag, VARIANT& out)
{
    HeldVariant counts;
    countsByType(holder, user, counts.v);
    // One slot for the key, four or one for the counts, and one more for a flag. Spread without a
    // flag gives 5, as in RemoveSharedMedia; unspread with a flag gives 3, as in AddSharedMedia.
    // The flag goes last, at size - 1.
    const LONG size = (spread ? 5 : 2) + (flag ? 1 : 0);
    VariantClear(&out);
    VUtil::CreateVariantArray(out, size);
    VUtil::PutElement_wstring(out, 0, key);
    if (spread) {
        for (LONG i = 0; i < 4; ++i) {
            HeldVariant one;
            VUtil::GetElement_VARIANT(counts.v, i, one.v);
            VUtil::PutElement_VARIANT(out, 1 + i, one.v);
        }
    } else {
        VUtil::PutElement_VARIANT(out, 1, counts.v);
    }
    if (flag) VUtil::PutElement_long(out, size - 1, *flag);
}

/// The tokens of text between the separators (empty tokens skipped).
std::vector<std::wstring> tokens(const std::wstring& text, const std::wstring& separators)
{
    // Each character of separators splits on its own; it is not a delimiter string. In "a, b" with
    // ", " the comma ends "a", the blank right after it yields an empty token that is skipped, and
    // "b" runs to the end of the text.
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::size_t stop = end == std::wstring::npos ? text.size() : end;
        if (stop > start) out.push_back(text.substr(start, stop - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return out;
}

// "  a b " keeps the range from 2 to 5 and gives "a b"; inner blanks stay. For blanks only, first
// runs up to last and the result is empty, which GetSharedMedia reads as no query.
std::wstring trimmed(const std::wstring& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Hands the content over without copying it. The old content of out is released first, so out must
// be an initialised VARIANT. Resetting value afterwards leaves one owner; otherwise both sides
// would release the same array or string.
void moveInto(VARIANT* out, HeldVariant& value)
{
    VariantClear(out);
    *out = value.v;
    VariantInit(&value.v);
}

} // namespace

HRESULT CKivMediaApp::AddShareUser(const std::wstring& login, const std::wstring& key, const std::wstring& email)
{
    auto holder = connectionOf(login);
    CShareUser user(login, key, email);
    Transaction transaction(*holder, L"CKivMediaApp::AddShareUser : Can't get access to DB !!!");
    const HRESULT result = user.addToDB(*holder);
    // Only negative results count as failure. They undo the insert and leave the loaded table of
    // share users alone, because nothing in the database has changed.
    if (result < 0) {
        transaction.rollback();
        return result;
    }
    transaction.commit();
    loadShareUsers(login);
    return result;
}

HRESULT CKivMediaApp::RemoveShareUser(const std::wstring& login, const std::list<std::wstring>& keys)
{
    auto holder = connectionOf(login);
    // One transaction spans all keys, so an exception on a later key takes back the removals
    // before it.
    Transaction transaction(*holder, L"CKivMediaApp::RemoveShareUser : Can't get access to DB !!!");
    HRESULT result = 0;
    for (const std::wstring& key : keys) {
        CShareUser user(login, key, L"");
        result = user.removeFromDB(*holder);
    }
    transaction.commit();
    loadShareUsers(login);
    return result;
}

HRESULT CKivMediaApp::UpdateShareUser(const std::wstring& login, const std::wstring& key,
                                      const std::list<std::wstring>& oldKeys, VARIANT* out)
{
    auto holder = connectionOf(login);
    CShareUser target(login, key, L"");
    Transaction transaction(*holder, L"CKivMediaApp::UpdateShareUser : Can't get access to DB !!!");
    HRESULT result = 0;
    // No positive ID means that the key has no row yet. The target must exist before the loop
    // below, which writes its ID into the share rows of the old users.
    if (target.getID() <= 0) {
        result = target.addToDB(*holder);
        if (result < 0) {
            transaction.rollback();
            logError(L"CKivMediaApp::UpdateShareUser : failed to create new user !");
            throw VekException();
        }
    }
    if (!oldKeys.empty()) {
        try {
            // OR REPLACE settles the case where the target and an old user share the same medium:
            // if the moved row breaks a uniqueness rule, the row in its way is deleted and the
            // update goes on instead of failing. The statement is prepared once and bound anew for
            // each old key.
            DBStatement move =
                holder->connection->GetStatement(L"UPDATE OR REPLACE ShareMap SET ShareUserID=? WHERE ShareUserID=?;");
            for (const std::wstring& oldKey : oldKeys) {
                if (oldKey == key) continue; // merging a share user into itself would delete it
                CShareUser old(login, oldKey, L"");
                // An old key without a row has no shares to move. getID is asked before
                // ShareUserID is read.
                if (old.getID() > 0) {
                    move.BindInt64(1, target.ShareUserID);
                    move.BindInt64(2, old.ShareUserID);
                    move.Step();
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so the next old key depends on this.
                    move.Reset();
                }
                // Comes after the move, when the share rows already carry the target's ID and no
                // longer belong to the user being removed.
                old.removeFromDB(*holder);
            }
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::UpdateShareUser : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    transaction.commit();
    loadShareUsers(login);
    // Counted after the moves, so the answer includes the shares taken over from the old keys.
    HeldVariant counts;
    countsByType(*holder, target, counts.v);
    moveInto(out, counts);
    return result;
}

HRESULT CKivMediaApp::ListShareUsers(const std::wstring& login, VARIANT* out)
{
    connectionOf(login); // an unknown login is 404
    CUser user(login, L"", L"", L"", L"");
    HeldVariant list;
    user.listShareUsers(list.v);
    moveInto(out, list);
    return 0;
}

HRESULT CKivMediaApp::AddSharedMedia(const std::wstring& login, const VARIANT& users, const VARIANT& ids, VARIANT* out)
{
    auto holder = connectionOf(login);
    Transaction transaction(*holder, L"CKivMediaApp::AddSharedMedia : Can't get access to DB !!!");
    // Taken once, so all users of this call get the same date, and it is the date returned in the
    // answer.
    const std::wstring date = formatLocalDateTime(static_cast<int64_t>(std::time(nullptr)));
    try {
        // The value is not used. Reading the first id checks the argument before a user is added,
        // so a list without a readable first id is rejected as a bad parameter.
        VUtil::GetElementWString(ids, 0);
    } catch (const VekException& e) {
        logError(L"CKivMediaApp::AddSharedMedia InParama error %ls", e.getMessage());
        transaction.rollback();
        throw VekInvalidParameterException(e.getMessage());
    }
    const LONG n = VUtil::GetArrayLengthEmpty(users);
    HeldVariant entries;
    // One slot per given user, filled by the user's index. A pair that cannot be read is skipped
    // and its slot is not filled, so later entries keep the position of their user in the input.
    VUtil::CreateVariantArray(entries.v, n);
    for (LONG i = 0; i < n; ++i) {
        std::wstring key, email;
        try {
            VUtil::GetPair(users, i, key, email);
        } catch (const VekException& e) {
            logError(L"CKivMediaApp::AddSharedMedia param threw exception %ls", e.getMessage());
            continue;
        }
        CShareUser user(login, key, email);
        LONG flag = 0;
        // The flag is 1 only if both the user and the media were stored with result 0. A user with
        // flag 0 still gets an entry, and the others in the list go on.
        if (user.addToDB(*holder) == 0) flag = user.addMedia(*holder, ids, date) == 0 ? 1 : 0;
        HeldVariant one;
        entry(*holder, user, key, false, &flag, one.v);
        VUtil::PutElement_VARIANT(entries.v, i, one.v);
    }
    transaction.commit();
    loadShareUsers(login);
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 2);
    VUtil::PutElement_wstring(answer.v, 0, date);
    VUtil::PutElement_VARIANT(answer.v, 1, entries.v);
    moveInto(out, answer);
    return 0;
}

HRESULT CKivMediaApp::RemoveSharedMedia(const std::wstring& login, const std::list<std::wstring>& keys,
                                        const VARIANT& ids, VARIANT* out)
{
    auto holder = connectionOf(login);
    Transaction transaction(*holder, L"CKivMediaApp::RemoveSharedMedia : Can't get access to DB !!!");
    // With keys, the media are withdrawn from these share users and the answer follows the order
    // of the keys. Without keys, the media are withdrawn from everyone, and the answer lists the
    // users who had them.
    if (!keys.empty()) {
        HRESULT result = 0;
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, static_cast<LONG>(keys.size()));
        LONG index = 0;
        for (const std::wstring& key : keys) {
            CShareUser user(login, key, L"");
            result = user.removeMedia(*holder, ids);
            HeldVariant one;
            entry(*holder, user, key, true, nullptr, one.v);
            VUtil::PutElement_VARIANT(answer.v, index++, one.v);
        }
        transaction.commit();
        moveInto(out, answer);
        return result;
    }

    std::vector<std::wstring> texts;
    const LONG n = VUtil::GetArrayLengthEmpty(ids);
    for (LONG i = 0; i < n; ++i) texts.push_back(VUtil::GetElementWString(ids, i));
    // No keys and no ids leave nothing to do. The transaction is closed and out is not touched.
    if (texts.empty()) {
        transaction.commit();
        return 0;
    }
    // One "?" per id, in batches: a long list never meets the host parameter limit.
    auto forEachBatch = [&](const std::wstring& head, const std::wstring& tail, auto&& rows) {
        // 1200 ids make three statements with 500, 500 and 200 placeholders. std::min cuts the
        // last batch to what is left, so texts is not read past its end.
        for (std::size_t first = 0; first < texts.size(); first += kIdBatch) {
            const std::size_t count = std::min(kIdBatch, texts.size() - first);
            std::wstring sql = head;
            // The first placeholder has no comma, so three ids give "?,?,?". The ids never become
            // part of the SQL text; they are bound, with positions that start at 1.
            for (std::size_t i = 0; i < count; ++i) sql += i ? L",?" : L"?";
            sql += tail;
            DBStatement statement = holder->connection->GetStatement(sql);
            for (std::size_t i = 0; i < count; ++i) statement.BindText(static_cast<int>(i + 1), texts[first + i]);
            while (statement.Step()) rows(statement);
            statement.Reset();
        }
    };
    // A set, because one user can turn up in several batches and must still get a single entry. It
    // also puts the answer in ascending order of user ID.
    std::set<int64_t> userIds;
    try {
        // Has to run before the DELETE below, since afterwards no row tells who had these media.
        forEachBatch(L"SELECT DISTINCT ShareUserID FROM ShareMap WHERE MediumIDStr IN (", L")",
                     [&](DBStatement& row) { userIds.insert(row.ColumnInt64(0)); });
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::RemoveSharedMedia : statement 1 thew exception: %ls", e.getMessage().c_str());
    }
    try {
        // A DELETE returns no rows: the first Step does the work and the callback is never called.
        forEachBatch(L"DELETE FROM ShareMap WHERE MediumIDStr IN (", L")", [](DBStatement&) {});
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::RemoveSharedMedia : statement 2 thew exception: %ls", e.getMessage().c_str());
    }
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, static_cast<LONG>(userIds.size()));
    LONG index = 0;
    for (int64_t id : userIds) {
        CShareUser user = CShareUser::CShareUser_byId(login, id);
        const std::wstring key = user.getPublicKey();
        HeldVariant one;
        // Counted on the same connection after the DELETE and before the commit, so the numbers
        // already lack the withdrawn media.
        entry(*holder, user, key, true, nullptr, one.v);
        VUtil::PutElement_VARIANT(answer.v, index++, one.v);
    }
    transaction.commit();
    moveInto(out, answer);
    return 0;
}

HRESULT CKivMediaApp::GetSharedMedia(const std::wstring& login, const std::list<std::wstring>& keys,
                                     const std::wstring& query, const std::list<std::wstring>& fields, LONG start,
                                     LONG count, VARIANT* out)
{
    auto holder = connectionOf(login);
    std::wstring q = L"shareDates!=NULL";
    const std::wstring extra = trimmed(query);
    // The brackets keep the caller's query together. "a OR b" becomes "shareDates!=NULL (a OR b)",
    // so the share condition stays outside the OR and cannot be bypassed by one of its sides.
    if (!extra.empty()) q += L" (" + extra + L")";
    // Without fields there is nothing to return per item, so no search runs; the answer has the
    // total 0 and a second slot that is not set.
    if (fields.empty()) {
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 2);
        VUtil::PutElement_long(answer.v, 0, 0);
        moveInto(out, answer);
        return 0;
    }
    std::wstring fieldText;
    for (const std::wstring& field : fields) fieldText += field + L", ";
    // Appended for every request, because sharedItem builds the key and e-mail pairs from these
    // two columns. For the field "title" the text is "title, sharePersonKeys, shareEmails".
    fieldText += L"sharePersonKeys, shareEmails";
    std::list<int64_t> ids;
    std::wstring targets;
    for (const std::wstring& key : keys) {
        CShareUser user(login, key, L"");
        if (user.getID() > 0) ids.push_back(user.ShareUserID);
        // targets is written to the log and passed to the search, so the keys enter it in masked
        // form.
        targets += maskSecret(key) + L" ";
    }
    // An unknown key must not end up as an empty id list, which is what a call without keys passes
    // on. If at least one key is known, the search goes on with the known ones.
    if (!keys.empty() && ids.empty()) {
        logInfo(L"CKivMediaApp::GetSharedMedia : public users not found");
        throw VekAccessDeniedException();
    }
    logInfo(L"Looking for shared media for users %ls", targets.c_str());
    CKivSearchAPI search(login, targets, q, fieldText, L"", L"", start, count, holder.get(), this);
    HeldVariant groups, names, rows;
    int32_t total = 0;
    int32_t groupTotal = 0;
    search.search(&groups.v, &names.v, &rows.v, &total, &groupTotal, std::vector<int64_t>(ids.begin(), ids.end()));
    // The search is done and its rows are held in the variants above, so the connection is given
    // back before they are converted.
    holder.reset();

    std::vector<std::wstring> columns;
    const LONG columnCount = VUtil::GetArrayLengthEmpty(names.v);
    for (LONG i = 0; i < columnCount; ++i) columns.push_back(VUtil::GetElementWString(names.v, i));
    const LONG rowCount = VUtil::GetArrayLengthEmpty(rows.v);
    HeldVariant items;
    // As long as the rows of the window, and each item keeps the index of its row. total is
    // returned separately, as reported by the search.
    VUtil::CreateVariantArray(items.v, rowCount);
    for (LONG i = 0; i < rowCount; ++i) {
        HeldVariant row, item;
        VUtil::GetElement_VARIANT(rows.v, i, row.v);
        // A window slot the search could not fill stays empty.
        if (row.v.vt == VT_EMPTY) continue;
        sharedItem(columns, row.v, item.v);
        VUtil::PutElement_VARIANT(items.v, i, item.v);
    }
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 2);
    VUtil::PutElement_long(answer.v, 0, total);
    VUtil::PutElement_VARIANT(answer.v, 1, items.v);
    moveInto(out, answer);
    return 0;
}

void CKivMediaApp::sharedItem(const std::vector<std::wstring>& columns, const VARIANT& row, VARIANT& item)
{
    const LONG n = static_cast<LONG>(columns.size());
    HeldVariant cells, pairs;
    // The two share columns are not listed as cells. With title, sharePersonKeys and shareEmails,
    // n is 3 and there is one cell. The test keeps the size from going negative when there are
    // fewer than two columns.
    VUtil::CreateVariantArray(cells.v, n >= 2 ? n - 2 : 0);
    std::vector<std::wstring> keys, emails;
    LONG at = 0;
    for (LONG i = 0; i < n; ++i) {
        HeldVariant value;
        VUtil::GetElement_VARIANT(row, i, value.v);
        if (columns[i] == L"sharePersonKeys" || columns[i] == L"shareEmails") {
            // A value that is not a string, or is a null string, counts as empty text and gives no
            // tokens.
            const std::wstring text = value.v.vt == VT_BSTR && value.v.bstrVal ? value.v.bstrVal : L"";
            (columns[i] == L"sharePersonKeys" ? keys : emails) = tokens(text, L", ");
            continue;
        }
        // Guards the array when the columns do not include both share columns and more cells would
        // come than there are slots.
        if (at >= VUtil::GetArrayLength(cells.v)) continue;
        HeldVariant pair;
        VUtil::CreateVariantArray(pair.v, 2);
        VUtil::PutElement_wstring(pair.v, 0, columns[i]);
        VUtil::PutElement_VARIANT(pair.v, 1, value.v);
        VUtil::PutElement_VARIANT(cells.v, at++, pair.v);
    }
    // Keys and e-mails are paired by position, and the longer list sets the number of pairs. Two
    // keys and one e-mail give two pairs, the second with only its key set.
    const std::size_t shares = std::max(keys.size(), emails.size());
    VUtil::CreateVariantArray(pairs.v, static_cast<LONG>(shares));
    for (std::size_t i = 0; i < shares; ++i) {
        HeldVariant pair;
        VUtil::CreateVariantArray(pair.v, 2);
        if (i < keys.size()) VUtil::PutElement_wstring(pair.v, 0, keys[i]);
        if (i < emails.size()) VUtil::PutElement_wstring(pair.v, 1, emails[i]);
        VUtil::PutElement_VARIANT(pairs.v, static_cast<LONG>(i), pair.v);
    }
    VariantClear(&item);
    VUtil::CreateVariantArray(item, 2);
    VUtil::PutElement_VARIANT(item, 0, cells.v);
    VUtil::PutElement_VARIANT(item, 1, pairs.v);
}

HRESULT CKivMediaApp::IsMediumShared(const std::wstring& login, const std::wstring& keys, const std::wstring& mediumId,
                                     bool count, VARIANT*)
{
    auto holder = connectionOf(login);
    // A working copy that is passed to getPlaylistKivMediumID. The share test below uses id as it
    // is after that call, not mediumId.
    std::wstring id = mediumId;
    std::wstring playlistId;
    int32_t track = 0;
    if (getPlaylistKivMediumID(*holder, id, playlistId, track) < 0) {
        logError(L"CKivMediaApp::IsMediumShared : getPlaylistKivMediumID failed !");
        throw VekNotFoundException();
    }
    // isMediumShared takes no connection, so this one is given back before the loop.
    holder.reset();
    for (const std::wstring& key : tokens(keys, L", ")) {
        CShareUser user(login, key, L"");
        // One key that has the medium is enough, and the remaining keys are not tested. An empty
        // key text gives no tokens and ends in kNotShared.
        if (user.isMediumShared(id, count)) return 0;
    }
    return kNotShared;
}

HRESULT CKivMediaApp::createPlaylistForShare(const std::wstring& login, std::wstring& playlistId,
                                             const std::wstring& title, const VARIANT& items,
                                             const VARIANT& furtherData, const std::wstring& mediaType, bool overwrite)
{
    try {
        // An exception is turned into a result below, so CreateSharedPlaylist tests a single value
        // for both kinds of failure. An exception with code 0 becomes -1, because 0 would read as
        // success.
        return PlaylistCreate(login, playlistId, title, items, furtherData, mediaType, overwrite ? 1 : 0);
    } catch (const VekException& e) {
        // A refused creation (unknown medium, taken id) fails the share as a result would.
        return e.getCode() != 0 ? e.getCode() : -1;
    }
}

HRESULT CKivMediaApp::CreateSharedPlaylist(const std::wstring& login, const VARIANT& users,
                                           const std::set<std::wstring>& keysToKeep, const std::wstring& title,
                                           const std::wstring& mediaType, const VARIANT& items, bool overwrite,
                                           const VARIANT& furtherData, std::wstring& playlistId, VARIANT* out)
{
    // playlistId is passed by reference, and the sharing below uses the value it has after this
    // call.
    const HRESULT created = createPlaylistForShare(login, playlistId, title, items, furtherData, mediaType, overwrite);
    if (created != 0) {
        logError(L"CKivMediaApp::CreateSharedPlaylist : PlaylistCreate failed %X", static_cast<unsigned>(created));
        throw VekException();
    }
    HeldVariant ids, shared;
    VUtil::CreateVariantArray(ids.v, 1);
    VUtil::PutElement_wstring(ids.v, 0, playlistId);
    // Runs and commits in a transaction of its own. The query below opens its connection
    // afterwards and therefore sees the new shares as well, so keysToKeep decides about them just
    // as it does about older ones.
    const HRESULT result = AddSharedMedia(login, users, ids.v, &shared.v);
    if (result != 0) {
        logError(L"CKivMediaApp::CreateSharedPlaylist : AddSharedMedia failed %X", static_cast<unsigned>(result));
        throw VekException();
    }

    auto holder = connectionOf(login);
    // Collected completely before the first removal, so that removeMedium does not change ShareMap
    // while the query is still stepping through it.
    std::vector<std::pair<int64_t, std::wstring>> withdrawn;
    try {
        DBStatement statement = holder->connection->GetStatement(
            L"SELECT su.ShareUserID, su.PersonPublicKey FROM ShareUsers AS su, ShareMap AS sm WHERE sm.MediumIDStr=? "
            L"AND sm.ShareUserID=su.ShareUserID");
        statement.BindText(1, playlistId);
        while (statement.Step())
            if (!keysToKeep.count(statement.ColumnText(1)))
                withdrawn.emplace_back(statement.ColumnInt64(0), statement.ColumnText(1));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::CreateSharedPlaylist : statement threw exception %ls !!!", e.getMessage().c_str());
    }

    HeldVariant date, entries, answer;
    LONG kept = 0;
    try {
        VUtil::GetElement_VARIANT(shared.v, 0, date.v);
        HeldVariant given;
        VUtil::GetElement_VARIANT(shared.v, 1, given.v);
        kept = VUtil::GetArrayLengthEmpty(given.v);
        // Users given now come first and withdrawn ones follow. With two given and one withdrawn
        // there are three slots, and index starts at 2 below.
        VUtil::CreateVariantArray(entries.v, kept + static_cast<LONG>(withdrawn.size()));
        for (LONG i = 0; i < kept; ++i) {
            HeldVariant one;
            VUtil::GetElement_VARIANT(given.v, i, one.v);
            VUtil::PutElement_VARIANT(entries.v, i, one.v);
        }
    } catch (const VekException& e) {
        logError(L"CKivMediaApp::CreateSharedPlaylist : exception thrown in outParam process: %s", e.what());
        throw;
    }
    // Opened only after the answer of AddSharedMedia has been unpacked, so an error in its form
    // throws before a share is withdrawn.
    Transaction transaction(*holder, L"CKivMediaApp::CreateSharedPlaylist : can't access to database !!!");
    LONG index = kept;
    // Takes the place of the 1 or 0 that AddSharedMedia puts into its entries, so a reader can
    // tell a withdrawn user from a new share that worked or failed.
    const LONG gone = -1;
    for (const auto& [id, key] : withdrawn) {
        CShareUser user = CShareUser::CShareUser_byId(login, id);
        user.PersonPublicKey = key;
        user.removeMedium(*holder, playlistId);
        HeldVariant one;
        // Counted after removeMedium on the same connection, so the withdrawn playlist is no
        // longer included.
        entry(*holder, user, key, false, &gone, one.v);
        VUtil::PutElement_VARIANT(entries.v, index++, one.v);
    }
    transaction.commit();
    VUtil::CreateVariantArray(answer.v, 3);
    VUtil::PutElement_wstring(answer.v, 0, playlistId);
    VUtil::PutElement_VARIANT(answer.v, 1, date.v);
    VUtil::PutElement_VARIANT(answer.v, 2, entries.v);
    moveInto(out, answer);
    return result;
}
