// The medium manager's thumbnail commands: set, mark, fill from data and
// rebuild by media kind.

#include "kiv/indexing/CMediumManager.h"

#include "kiv/indexing/FileSystemMediaSource.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <cwchar>

namespace {

const std::wstring* find(const VectorInfo_s& map, const wchar_t* name)
{
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
}

bool has(const std::wstring& text, const wchar_t* word) { return text.find(word) != std::wstring::npos; }

/// Asks any satellite for a new snapshot of the webcam medium. Sent without
/// waiting: the streaming service sets the picture through the library's
/// SetThumbnail, which needs the transaction gate that this sink holds.
void requestWebcamSnapshot(const std::wstring& mediumIdStr)
{
    HeldVariant parameters;
    HeldVariant out;
    HeldVariant codes;
    VUtil::CreateArray(parameters.v, VT_VARIANT, 5);
    VUtil::PutElement_wstring(parameters.v, 0, std::wstring());
    VUtil::PutElement_wstring(parameters.v, 1, mediumIdStr);
    VUtil::PutElement_long(parameters.v, 2, 0);
    VUtil::PutElement_long(parameters.v, 3, 0);
    VUtil::PutElement_bool(parameters.v, 4, true);
    int32_t code = kivMediaVekRequest(L"Any", L"CamSnapshotToJpegBytes", parameters.v, &out.v, VEK_ASYNCHRONOUS,
                                      &codes.v);
    if (code == 0 && codes.v.vt == (VT_ARRAY | VT_I4)) {
        try {
            if (VUtil::GetArrayLength(codes.v) > 0)
                code = VUtil::GetSingleRetcode(codes.v);
        } catch (const VekException&) {
        }
    }
    if (code != 0)
        logError(L"CMediumManager::resetMediumThumbnail : CamSnapshotToJpegBytes returned error code %X",
                 static_cast<unsigned>(code));
}

} // namespace

int32_t CMediumManager::onSetThumbnail(VectorInfo_s& map)
{
    const std::wstring* generated = find(map, L"isGenerated");
    return setThumbnail(map[L"SET_THUMBNAIL"], generated && *generated == L"1");
}

int32_t CMediumManager::onSetThumbnailGenerated(VectorInfo_s& map)
{
    return setThumbnailGenerated(map[L"SET_THUMBNAIL_GENERATED"]);
}

int32_t CMediumManager::onSetThumbnailData(VectorInfo_s& map) { return setThumbnailData(map, nullptr); }

int32_t CMediumManager::onResetThumbnail(VectorInfo_s& map)
{
    const std::wstring* id = find(map, L"kivMediumId");
    return resetMediumThumbnail(id ? *id : std::wstring());
}

int32_t CMediumManager::setThumbnail(const std::wstring& path, bool generated)
{
    const std::wstring picture = path + L"." + L"jpg";
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        CMedium medium(path, holder, std::wstring());
        // A database without the medium gets no thumbnail medium that nothing would name.
        if (medium.getDBId() <= 0)
            continue;
        CThumbnail thumbnail(holder, picture, generated);
        thumbnail.setKivId(medium.getKivId());
        if (thumbnail.addToDB() < 0)
            logError(L"********* CMediumManager::setThumbnail : thumbnail for %ls not stored !!!", path.c_str());
        if (thumbnail.getMediumDBId() > 0)
            medium.updatePropertyValue(L"thumbnailId", thumbnail.getMediumIdStr(), nullptr, false);
    }
    return 0;
}

int32_t CMediumManager::setThumbnailGenerated(const std::wstring& picturePath)
{
    if (picturePath.empty())
        return 0;
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        CMedium thumbnail(picturePath, holder, std::wstring());
        if (thumbnail.getDBId() > 0)
            thumbnail.updatePropertyValue(L"isGenerated", L"1", nullptr, false);
    }
    return 0;
}

int32_t CMediumManager::setThumbnailData(const VectorInfo_s& map, MediaAutoReleaseConnection* connection)
{
    const std::wstring* id = find(map, L"kivMediumId");
    if (!id) {
        logError(L"********* CMediumManager::setThumbnailData : kivMediumId not present in properties !!!");
        return E_FAIL;
    }
    const std::wstring* data = find(map, L"thumbnailData");
    if (!data) {
        logError(L"********* CMediumManager::setThumbnailData : thumbnail Data not present in properties !!!");
        return E_FAIL;
    }
    const std::wstring* length = find(map, L"thumbnailDataLen");
    if (!length) {
        logError(L"********* CMediumManager::setThumbnailData : thumbnail Data length not present in properties !!!");
        return E_FAIL;
    }
    // Without a connection every database is tried: the medium lives in the
    // databases of its logins only, and the others are passed over.
    const std::vector<MediaAutoReleaseConnection*> databases =
        connection ? std::vector<MediaAutoReleaseConnection*>{connection} : getConnections();
    bool stored = false;
    for (MediaAutoReleaseConnection* holder : databases) {
        CMedium medium(holder, *id);
        const std::wstring path = medium.getProperty(L"path");
        const std::wstring type = medium.getProperty(L"mediaType");
        if (path.empty() || type.empty()) {
            if (connection)
                break;
            continue;
        }
        CThumbnail thumbnail(holder);
        thumbnail.setPath(path);
        thumbnail.setMediaType(type);
        medium.setMediaType(type);
        thumbnail.setData(*data);
        medium.setThumbnail(thumbnail);
        stored = true;
    }
    if (!stored) {
        logError(L"********* CMediumManager::setThumbnailData : can't retrieve medium info !!!");
        return E_FAIL;
    }
    return 0;
}

int32_t CMediumManager::resetMediumThumbnail(const std::wstring& mediumIdStr)
{
    if (mediumIdStr.empty())
        return E_FAIL;
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        CMedium medium(holder, mediumIdStr);
        const std::wstring type = medium.getProperty(L"mediaType");
        if (has(type, L"webcam")) {
            requestWebcamSnapshot(mediumIdStr);
        } else if (has(type, L"photo")) {
            medium.updatePropertyValue(L"thumbnailId", mediumIdStr, nullptr, false);
        } else if (has(type, L"audio") || has(type, L"video")) {
            const std::wstring path = medium.getProperty(L"path");
            if (path.empty())
                continue;
            CThumbnail thumbnail(holder);
            std::unique_ptr<FileSystemMediaSource> source = FileSystemMediaSource::create(g_mediaApp.load(), {});
            source->findThumbnail(path, thumbnail);
            thumbnail.setMediaType(type);
            thumbnail.setKivId(mediumIdStr);
            thumbnail.setPath(path);
            medium.setMediaType(type);
            medium.setThumbnail(thumbnail);
        }
    }
    return 0;
}
