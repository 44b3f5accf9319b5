/*
 * Ties a picture to the medium record that represents it, and removes that record once nothing
 * uses it. The record's number and its id string are looked up from one another on demand and
 * cached in the object. resolveMedium decides whether the owner serves as its own thumbnail or a
 * record for the picture file is found or created through addToDB. removeFromDB runs the opposite
 * way and gives up if the picture is still referenced or its file still exists.
 */
#include "kiv/store/CThumbnail.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr const wchar_t* kIdOfString = L"SELECT m.MediumID FROM Mediums AS m WHERE m.MediumIDStr=? ";
constexpr const wchar_t* kStringOfId = L"SELECT m.MediumIDStr FROM Mediums AS m WHERE m.MediumID=? ";

bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The overload with an error code returns false instead of throwing when the path cannot be
// checked. An empty path counts as absent.
bool fileExists(const std::wstring& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(std::filesystem::path(kiv::platform::wideToFileName(path)), error);
}

} // namespace

CThumbnail::CThumbnail(AutoReleaseConnection* holder) : m_holder(holder) {}

CThumbnail::CThumbnail(AutoReleaseConnection* holder, const std::wstring& mediumIdStr)
    : m_mediumIdStr(mediumIdStr), m_holder(holder)
{
}

CThumbnail::CThumbnail(AutoReleaseConnection* holder, const std::wstring& picturePath, bool generated)
    : m_picturePath(picturePath), m_generated(generated), m_holder(holder)
{
}

CThumbnail::~CThumbnail() = default;

// The flag is only ever set here, not cleared, and resolveMedium reads it for audio owners, so the
// data has to be set before that call.
void CThumbnail::setData(const std::wstring& data)
{
    if (&data != &m_data)
        m_data = data;
    if (data == L"thumbnailData")
        m_ownPicture = true;
}

// Asks the database only while the number is unknown and an id string is there to search by. If no
// row matches or the query throws, the member keeps its value, so callers test for a result above
// 0.
int64_t CThumbnail::getMediumDBId()
{
    if (m_mediumId > 0 || m_mediumIdStr.empty() || !m_holder || !m_holder->connection)
        return m_mediumId;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kIdOfString);
        statement.BindText(1, m_mediumIdStr);
        if (statement.Step())
            m_mediumId = statement.ColumnInt64(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CThumbnail::removeFromDB : statement threw SQLException : %ls", e.getMessage().c_str());
    }
    return m_mediumId;
}

std::wstring CThumbnail::getMediumIdStr()
{
    if (!m_mediumIdStr.empty() || m_mediumId <= 0 || !m_holder || !m_holder->connection)
        return m_mediumIdStr;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kStringOfId);
        statement.BindInt64(1, m_mediumId);
        if (statement.Step())
            m_mediumIdStr = statement.ColumnText(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CThumbnail::removeFromDB : statement threw SQLException : %ls", e.getMessage().c_str());
    }
    return m_mediumIdStr;
}

// A picture kept only as a backup counts as used too, so both properties are checked before
// removal may go on. Without a database id there is nothing to refer to and the answer is false.
bool CThumbnail::isReferenced()
{
    if (getMediumDBId() <= 0)
        return false;
    const std::wstring idStr = getMediumIdStr();
    CMediumProperty current(idStr, L"thumbnailId", m_holder);
    if (current.isLinked())
        return true;
    CMediumProperty backup(idStr, L"thumbnailIdBackup", m_holder);
    return backup.isLinked();
}

// Reuses the medium already stored for this path and creates one only when it has neither a
// database id nor an id string. The ids are copied at the end, so they are set for a found record
// as well as a new one. An empty path returns 0 and leaves them untouched.
int32_t CThumbnail::addToDB()
{
    if (m_picturePath.empty())
        return 0;
    int32_t result = 0;
    CMedium medium(m_picturePath, m_holder, std::wstring());
    if (medium.getDBId() <= 0 && medium.getKivId().empty()) {
        // Never linked to a user: searches and browsing do not show it.
        medium.addToDB();
        result = medium.setPropertyValue(L"mediaType", L"thumbnail");
        result = medium.setPropertyValue(L"path", m_picturePath);
    }
    if (m_generated)
        result = medium.updatePropertyValue(L"isGenerated", L"1", nullptr, true);
    m_mediumId = medium.getDBId();
    m_mediumIdStr = medium.getKivId();
    return result;
}

int32_t CThumbnail::resolveMedium()
{
    // A photo is its own thumbnail, and so is audio that brings its own picture; no extra record
    // is made and the owner's ids are taken over. The type is matched as a substring.
    if (has(m_ownerMediaType, L"photo") || (has(m_ownerMediaType, L"audio") && m_ownPicture)) {
        m_mediumId = m_ownerId;
        m_mediumIdStr = m_ownerIdStr;
        return 0;
    }
    return addToDB();
}

int32_t CThumbnail::removeFromDB(bool remove)
{
    // The order matters: getMediumDBId fills m_mediumId, which the lines below use. Keeping the
    // record is not an error and returns 0.
    if (getMediumDBId() <= 0 || isReferenced() || !remove)
        return 0;
    CMedium medium(m_holder, m_mediumId);
    // Read before the record is deleted, because the request to the image module needs the path.
    const std::wstring path = medium.getProperty(L"path");
    if (fileExists(path))
        return 0;

    // Fire and forget: the image module drops the picture on its own time.
    HeldVariant parameters;
    HeldVariant result;
    HeldVariant codes;
    VUtil::CreateArray(parameters.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(parameters.v, 0, path);
    kivMediaVekRequest(L"TzImageProcessor", L"RemoveThumbDB", parameters.v, &result.v, VEK_ASYNCHRONOUS, &codes.v);

    return medium.removeFromDB(L"forceDeletion", 0);
}
