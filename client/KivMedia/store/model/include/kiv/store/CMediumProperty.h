#pragma once
// One property of the library: a (name, value) pair stored once in Property
// and shared by every medium that carries it through MediumPropMap. Storing
// a pair also stores the value's node tree; a pair goes once no medium
// carries it, and its value with it unless something else uses the value.
//
// A database error is logged and reported by the result, never thrown.

#include "kiv/store/CPropName.h"
#include "kiv/store/CPropValue.h"

#include <cstdint>
#include <string>

class AutoReleaseConnection;

class CMediumProperty {
public:
    /// A pair of texts on holder; key 0.
    CMediumProperty(const std::wstring& value, const std::wstring& name, AutoReleaseConnection* holder);
    /// A number in decimal under name.
    CMediumProperty(int32_t value, const std::wstring& name, AutoReleaseConnection* holder);
    CMediumProperty(int64_t value, const std::wstring& name, AutoReleaseConnection* holder);
    /// A copy of an existing value under name.
    CMediumProperty(const CPropValue& value, const std::wstring& name, AutoReleaseConnection* holder);
    /// A stored pair by key; name and value are read on demand.
    CMediumProperty(int64_t propId, AutoReleaseConnection* holder);
    CMediumProperty(const CMediumProperty&) = default;
    CMediumProperty& operator=(const CMediumProperty&) = default;

    /// True when a medium still carries the pair; a database error counts as carried.
    virtual bool isLinked();
    virtual ~CMediumProperty();
    /// Stores the value (with its nodes), the name and the pair. 0, or E_FAIL.
    virtual int32_t addToDB();
    /// Deletes the pair and then its unused value when no medium carries it. Always 0.
    virtual int32_t removeFromDB(bool removeThumbnail);

    /// The PropID, looked up while not positive (-1: no such pair).
    int64_t getID();
    /// The key of the name / value, from the pair when the member has none; -1 when unknown.
    int64_t getPropNameID();
    int64_t getPropValueID();
    /// The name / value member, reloaded by key from the stored pair when needed.
    CPropName& getPropName();
    CPropValue& getPropValue();
    /// The name's text.
    const std::wstring& getName();
    /// The value's text; with a medium id string, that medium's value of this name.
    std::wstring getValue(const std::wstring& mediumIdStr = std::wstring());
    /// True when the medium carries a property of this name.
    bool isPresent(int64_t mediumId);

    /// The SQL of one search condition on a property: a whole sub-select of
    /// PropIDs or PropValueIDs (standalone), or the FROM and WHERE parts that
    /// continue the caller's query. Modes: below 5 plain, 5 below a folder
    /// value, 6 the whole value, 7 a folder value and below it, above 7 no
    /// condition. Pure text; values reach the SQL only as quoted literals.
    static std::wstring getSearchSubquery(const std::wstring& value, const std::wstring& property,
                                          const std::wstring& nodeName, const std::wstring& comparison, int32_t mode,
                                          bool selectValueIds, bool standalone);

    /// The condition that column holds a value of a level below value (value,
    /// then one of the property's level separators, then anything): a folder
    /// "Jazz" has "Jazz/Cool" below it, never "Jazzy". Pure text; value
    /// reaches the SQL only as an escaped, quoted LIKE literal.
    static std::wstring belowValueCondition(const std::wstring& column, const std::wstring& value,
                                            const std::wstring& property);
    /// column equals value or holds a value below it (belowValueCondition).
    static std::wstring valueOrBelowCondition(const std::wstring& column, const std::wstring& value,
                                              const std::wstring& property);

private:
    /// The key of the pair of the two member keys, or -1; throws on a database error.
    int64_t findPair(int64_t nameId, int64_t valueId);
    /// The given key column of the stored pair, or -1; throws on a database error.
    int64_t pairColumn(const wchar_t* sql);

    int64_t m_propId{0};
    CPropValue m_value;
    CPropName m_name;
    AutoReleaseConnection* m_holder{nullptr};
};
