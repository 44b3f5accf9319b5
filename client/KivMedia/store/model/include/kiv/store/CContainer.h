#pragma once
// A virtual-folder container: one value of one property for one media type
// (Containers), with its members (ContainerMap: mark 0 for the medium's own
// level, mark 1 for every level of the subtree it lies in). Values with
// levels (virtual paths, dates) give one container per level, each the child
// of the level above. Statements run on the holder's connection.
//
// A database error is logged and reported by the result, never thrown.

#include "kiv/store/CPropName.h"
#include "kiv/store/CPropValue.h"

#include <cstdint>
#include <string>

class AutoReleaseConnection;
class CMediumProperty;

class CContainer {
public:
    /// A stored container by key (to walk up to a parent).
    CContainer(AutoReleaseConnection* holder, int64_t id);
    /// The container of property's value for the media type.
    CContainer(AutoReleaseConnection* holder, CMediumProperty& property, const CPropValue& mediaType);
    CContainer(const CContainer&) = default;
    CContainer& operator=(const CContainer&) = default;
    virtual ~CContainer();

    /// The key, looked up by name, value and media type (storing a missing
    /// value or media type); 0 or -1 when there is none.
    int64_t getID();
    /// The number of media in the container's subtree.
    int32_t getCount();
    /// Stores every level of the value (reusing stored ones) and, with a
    /// medium id, makes the medium a subtree member of each. 0, or E_FAIL.
    int32_t addToDB(const int64_t* mediumId);
    /// Makes the medium a member of the container's own level. 0, or E_FAIL.
    int32_t addMedium(const int64_t* mediumId);
    /// Takes the medium out of the chain from the top level down to this one,
    /// deleting every level left without members. Always 0.
    int32_t removeMedium(const int64_t* mediumId);
    /// Deletes the container, its direct children and its member rows. 0, or E_FAIL.
    int32_t removeFromDB();

    /// True when a container of the property (name compared with case) exists.
    static bool Find(const std::wstring& propertyName, AutoReleaseConnection* holder);

private:
    /// The key of the level of (parent, value key), stored when missing; throws on a database error.
    int64_t storeLevel(int64_t parentId, int64_t nameId, int64_t levelId, int64_t mediaTypeId);

    AutoReleaseConnection* m_holder{nullptr};
    int64_t m_id{0};
    int64_t m_parentId{0};
    CPropName m_name;
    CPropValue m_value;
    CPropValue m_mediaType;
    int32_t m_count{0};
};
