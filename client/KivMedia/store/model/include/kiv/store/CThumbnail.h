#pragma once
// A medium's picture as the library keeps it: a hidden medium of its own
// (mediaType "thumbnail", "path" the picture file) that owners name in their
// "thumbnailId". The indexing code fills one record per owner and hands it to
// CMedium::setThumbnail; a thumbnail medium goes once no owner refers to it
// and its picture file is gone, and the image module is then told to drop
// the picture from its own store.
//
// A database error is logged and reported by the result, never thrown.

#include <cstdint>
#include <string>

class AutoReleaseConnection;

class CThumbnail {
public:
    /// An empty record: both row ids 0, texts empty, flags false.
    explicit CThumbnail(AutoReleaseConnection* holder);
    /// The same for the thumbnail medium of that id string.
    CThumbnail(AutoReleaseConnection* holder, const std::wstring& mediumIdStr);
    /// An empty record for a picture file, made by the system when generated is set.
    CThumbnail(AutoReleaseConnection* holder, const std::wstring& picturePath, bool generated);
    virtual ~CThumbnail();
    CThumbnail(const CThumbnail&) = default;
    CThumbnail& operator=(const CThumbnail&) = default;

    /// The thumbnail medium's row id, looked up by id string once; 0 when unknown.
    int64_t getMediumDBId();
    /// The thumbnail medium's id string, looked up by row id once; empty when unknown.
    std::wstring getMediumIdStr();
    /// Replaces the thumbnail medium's id string.
    void setMediumIdStr(const std::wstring& mediumIdStr) { m_mediumIdStr = mediumIdStr; }
    /// Sets the thumbnail medium's row id (an owner that is its own thumbnail).
    void setMediumDBId(int64_t mediumId) { m_mediumId = mediumId; }

    /// True when a medium's "thumbnailId" or "thumbnailIdBackup" names this thumbnail.
    bool isReferenced();
    /// Makes sure a thumbnail medium exists for the picture path. 0, or the
    /// result of its last property update (E_FAIL on failure).
    int32_t addToDB();
    /// The owner itself for photos and audio with its own picture; otherwise addToDB.
    int32_t resolveMedium();
    /// Removes the thumbnail medium when remove is set, nothing refers to it
    /// and its picture file is gone. 0, or the medium removal's result.
    int32_t removeFromDB(bool remove);

    /// The picture file; it becomes the thumbnail medium's "path".
    void setPicturePath(const std::wstring& path) { m_picturePath = path; }
    const std::wstring& getPicturePath() const { return m_picturePath; }
    /// The picture was made by the system (stored as "isGenerated" "1").
    void setGenerated(bool generated) { m_generated = generated; }
    /// The owner's own file holds the picture (cover art): no thumbnail
    /// medium is made, the owner is its own thumbnail.
    void setOwnPicture(bool ownPicture) { m_ownPicture = ownPicture; }
    bool isOwnPicture() const { return m_ownPicture; }
    /// The picture data as the indexing code carries it; the marker
    /// "thumbnailData" says that the owner's file holds it and sets the
    /// own-picture flag (never cleared here). The store reads neither.
    void setData(const std::wstring& data);
    const std::wstring& getData() const { return m_data; }

    /// The owner's row id and id string.
    void setOwnerDBId(int64_t ownerId) { m_ownerId = ownerId; }
    void setKivId(const std::wstring& ownerIdStr) { m_ownerIdStr = ownerIdStr; }
    /// The owner's media type text.
    void setMediaType(const std::wstring& mediaType) { m_ownerMediaType = mediaType; }
    /// The owner's file path.
    void setPath(const std::wstring& path) { m_ownerPath = path; }

private:
    int64_t m_mediumId{0};
    std::wstring m_mediumIdStr;
    std::wstring m_data;
    std::wstring m_picturePath;
    bool m_generated{false};
    bool m_ownPicture{false};
    int64_t m_ownerId{0};
    std::wstring m_ownerIdStr;
    std::wstring m_ownerMediaType;
    std::wstring m_ownerPath;
    AutoReleaseConnection* m_holder{nullptr};
};
