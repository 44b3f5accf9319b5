#pragma once
// The cached part of one search answer: the groups of a grouped search and
// the order of the matching media, with their counts. Item details are never
// kept; they are read fresh for the cached order.

#include "kiv/platform/OleAuto.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class CResult {
public:
    using Positions = std::map<int64_t, int64_t>;

    /// A deep copy; a failed VARIANT copy leaves VT_ERROR and throws std::runtime_error.
    CResult(const CResult& other);
    /// All six values (the file's reader).
    CResult(const VARIANT& groups, const Positions& positions, int32_t returnedGroups, int32_t groupTotal,
            int32_t returnedItems, int32_t itemTotal);
    /// The groups part only.
    CResult(const VARIANT& groups, int32_t returnedGroups, int32_t groupTotal);
    /// The items part only.
    CResult(const Positions& positions, int32_t returnedItems, int32_t itemTotal);
    ~CResult();
    CResult& operator=(const CResult&) = delete;

    /// Replaces the groups part (the items part stays).
    void setGroups(const VARIANT& groups, int32_t returnedGroups, int32_t groupTotal);
    /// Replaces the items part (the groups part stays).
    void setItems(const Positions& positions, int32_t returnedItems, int32_t itemTotal);

    /// [groups, [positions], returned groups, group total, returned items, item total].
    void toVariant(VARIANT& out) const;
    /// Null for VT_EMPTY; throws VekException for any other wrong shape.
    static std::unique_ptr<CResult> fromVariant(const VARIANT& v);

    /// A rough figure of the memory the result holds, for the cache's cap.
    std::size_t approximateBytes() const;

    VARIANT groups;
    Positions positions;
    int32_t returnedGroups{0};
    int32_t groupTotal{0};
    int32_t returnedItems{0};
    int32_t itemTotal{0};
};

/// [VT_EMPTY] for an empty map, else [[[id, position] ...]] with VT_I8 pairs in id order.
void positionMapToVariant(const CResult::Positions& positions, VARIANT& out);
/// The map of positionMapToVariant's form; pair elements of another type are skipped.
CResult::Positions positionMapFromVariant(const VARIANT& v);
/// The bytes a VARIANT tree holds, roughly (strings, arrays, nested values).
std::size_t approximateVariantBytes(const VARIANT& v);
