#pragma once
// One row of Mediums with the operations that change what the library knows
// about that medium: its two identities, its visibility to its user, its
// properties with the grouping properties, virtual-folder containers and sort
// rows derived from them, its thumbnail, the import module's consent to a
// change, and its removal with everything that refers to it.
//
// A database error is logged and reported by the result, never thrown.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

class AutoReleaseConnection;
class CMediumProperty;
class CThumbnail;
class IKivMediaApp;

class CMedium {
public:
    /// The medium with that id string.
    CMedium(AutoReleaseConnection* holder, const std::wstring& idString);
    /// An empty medium, to be created with addToDB.
    explicit CMedium(AutoReleaseConnection* holder);
    /// The medium with that row id.
    CMedium(AutoReleaseConnection* holder, int64_t mediumId);
    /// The medium whose "path" property is path (idString as given).
    CMedium(const std::wstring& path, AutoReleaseConnection* holder, const std::wstring& idString);
    virtual ~CMedium();
    CMedium(const CMedium&) = default;
    CMedium& operator=(const CMedium&) = default;

    /// The row id, looked up once by id string; 0 when unknown.
    int64_t getDBId();
    /// The id string, looked up once by row id; empty when unknown.
    std::wstring getKivId();
    /// Fills both identities from the medium whose "path" is path.
    void retrieveIds(const std::wstring& path);
    /// Points the record at the medium of another path: both identities are
    /// forgotten and looked up again by that "path" (0 and empty when none).
    void resetPath(const std::wstring& path);
    /// Inserts the row (a fresh "K"+7 id when none is set); 0 or E_FAIL.
    int32_t addToDB();
    /// Stores Available 1 or 0; 1, or E_FAIL without a row or on error.
    int32_t linkWithUser(bool available);
    /// True for a positive rating or a "custom" media type.
    bool isFav();
    /// Links / unlinks a Property row; 0 (also without a row) or E_FAIL.
    int32_t addPropMediumMap(int64_t propId, int64_t propNameId);
    int32_t removePropMap(int64_t propId);
    /// Changes the id string and moves the ShareMap rows along; 0 or E_FAIL.
    int32_t updateKivMediumId(const std::wstring& newIdString);

    /// This medium's value of name; empty when it has none.
    std::wstring getProperty(const std::wstring& name);
    /// The property's own text, or else this medium's value of its name.
    std::wstring getPropertyValue(CMediumProperty& property);
    /// Stores and links the property, then its grouping property; 0 or E_FAIL.
    int32_t addProperty(CMediumProperty& property);
    /// The checked form of addProperty with the sort row; 0 or E_FAIL.
    int32_t setProperty(CMediumProperty& property);
    int32_t setPropertyValue(const std::wstring& name, const std::wstring& value);
    /// Replaces this medium's value of the property's name when it differs.
    int32_t updateProperty(CMediumProperty& newProperty, CMediumProperty* oldProperty, bool removeThumbnail);
    int32_t updatePropertyValue(const std::wstring& name, const std::wstring& value, CMediumProperty* oldProperty,
                                bool removeThumbnail);
    /// Moves this medium from the value old of a property to fresh (same
    /// name) as an update does: old goes with its grouping property, sort row
    /// and container memberships, and fresh is stored with its own, even when
    /// the medium holds another value of the name. 0 or E_FAIL.
    int32_t replaceValue(CMediumProperty& old, CMediumProperty& fresh);
    /// Removes one (name, value) from the medium; 0 or E_FAIL.
    int32_t deleteProperty(CMediumProperty& property, bool removeThumbnail);
    int32_t deleteProperty(int64_t propId, bool removeThumbnail);
    /// Removes every value of name; 0.
    int32_t deleteProperties(const std::wstring& name);
    /// Stores the thumbnail (or the medium itself) as "thumbnailId"; 0 without a row.
    int32_t setThumbnail(CThumbnail& thumbnail);

    /// Asks the satellite that imported the medium ("sourceSatellite", service
    /// "updateCallback") whether requester may make the change; 0 allows it.
    /// A negative bus result or a denial is returned as it is; a reply that is
    /// not an array of 32-bit integers throws VekInvalidParameterException.
    /// app null: the module's registered application.
    int32_t getAuthorization(IKivMediaApp* app, int32_t operation, const std::wstring& requester,
                             const VARIANT* attributes, const std::wstring& login);

    /// Removes the medium with its shares, container links, emptied
    /// containers and unused properties; 0. Reason "local" with a non-zero
    /// now (seconds) only hides it until its stamp "deleteTimeOut" is more
    /// than 14 days old; 1 then.
    int32_t removeFromDB(const std::wstring& reason, int64_t now);

    /// The media type text the indexing code set.
    void setMediaType(const std::wstring& mediaType) { m_mediaType = mediaType; }

protected:
    AutoReleaseConnection* holder() const { return m_holder; }

private:
    /// setProperty's work; unlessNamed: nothing when the medium has a value
    /// of the name already (tags aside).
    int32_t storeProperty(CMediumProperty& property, bool unlessNamed);
    /// The grouping property derived from name's value; empty name when none.
    static bool derived(const std::wstring& name, const std::wstring& value, std::wstring& derivedName,
                        std::wstring& derivedValue);
    /// True when the open batch knows that this medium, stored in it, has
    /// no value of the name: nothing linked since, so nothing to read.
    bool lacksInBatch(const std::wstring& name);
    /// Enters the virtual-folder containers that a newly set property makes.
    void enterContainers(CMediumProperty& property);
    /// Leaves the containers of a property about to go; throws SQLException.
    void leaveContainers(CMediumProperty& property);
    /// True when the stamp "deleteTimeOut" is older than 14 days at now;
    /// stamps the medium when it has none.
    bool deleteTimeOutExpired(int64_t now);

    std::wstring m_idString;
    int64_t m_id{0};
    std::wstring m_path;
    std::wstring m_mediaType;
    AutoReleaseConnection* m_holder{nullptr};
};
