// The cached part of one search answer and its VARIANT form in the cache file.

#include "kiv/search/CResult.h"

#include "SearchCacheVariants.h"

#include "kiv/vek/VUtil.h"

#include <stdexcept>
#include <string>

using namespace kiv::searchcache;

namespace {

/// dest becomes a copy of source; on failure VT_ERROR with the code, and a throw.
void copyGroups(VARIANT& dest, const VARIANT& source)
{
    // Frees what dest held, so dest must be initialised before the call and must not be source
    // itself.
    VariantClear(&dest);
    const HRESULT code = VariantCopy(&dest, &source);
    if (code < 0) {
        // VT_ERROR owns no memory. When a constructor is left by the throw below, the destructor
        // does not run, and this way nothing is leaked.
        VariantInit(&dest);
        dest.vt = VT_ERROR;
        dest.lVal = code;
        throw std::runtime_error("copy of the cached groups failed: " + std::to_string(code));
    }
}

} // namespace

// A deep copy of the groups. CSearchCache::getResult hands out such copies, so a caller may take
// the groups out of its copy without changing the stored entry.
CResult::CResult(const CResult& other)
    : positions(other.positions), returnedGroups(other.returnedGroups), groupTotal(other.groupTotal),
      returnedItems(other.returnedItems), itemTotal(other.itemTotal)
{
    VariantInit(&groups);
    copyGroups(groups, other.groups);
}

CResult::CResult(const VARIANT& groupsIn, const Positions& positionsIn, int32_t returnedGroupsIn, int32_t groupTotalIn,
                 int32_t returnedItemsIn, int32_t itemTotalIn)
    : positions(positionsIn), returnedGroups(returnedGroupsIn), groupTotal(groupTotalIn),
      returnedItems(returnedItemsIn), itemTotal(itemTotalIn)
{
    VariantInit(&groups);
    copyGroups(groups, groupsIn);
}

// Holds the group half only; the cache adds the item half later through setItems. The constructor
// below is the reverse case, completed by setGroups.
CResult::CResult(const VARIANT& groupsIn, int32_t returnedGroupsIn, int32_t groupTotalIn)
    : returnedGroups(returnedGroupsIn), groupTotal(groupTotalIn)
{
    VariantInit(&groups);
    copyGroups(groups, groupsIn);
}

CResult::CResult(const Positions& positionsIn, int32_t returnedItemsIn, int32_t itemTotalIn)
    : positions(positionsIn), returnedItems(returnedItemsIn), itemTotal(itemTotalIn)
{
    // Sets VT_EMPTY, since the destructor and setGroups both clear this VARIANT and must not find
    // an undefined type in it.
    VariantInit(&groups);
}

CResult::~CResult()
{
    positions.clear();
    VariantClear(&groups);
}

void CResult::setGroups(const VARIANT& groupsIn, int32_t returnedGroupsIn, int32_t groupTotalIn)
{
    // The copy can throw, so it goes first: the counts change only once the new groups are in
    // place.
    copyGroups(groups, groupsIn);
    returnedGroups = returnedGroupsIn;
    groupTotal = groupTotalIn;
}

void CResult::setItems(const Positions& positionsIn, int32_t returnedItemsIn, int32_t itemTotalIn)
{
    positions = positionsIn;
    returnedItems = returnedItemsIn;
    itemTotal = itemTotalIn;
}

// Writes six elements: groups, positions, then the four counts, so itemTotal, counts[3], lands in
// e[5]. fromVariant reads them back by index, and the two orders must change together.
void CResult::toVariant(VARIANT& out) const
{
    VARIANT* e = makeVariantArray(out, 6);
    copyGroups(e[0], groups);
    positionMapToVariant(positions, e[1]);
    const int32_t counts[4] = {returnedGroups, groupTotal, returnedItems, itemTotal};
    for (int i = 0; i < 4; ++i) {
        e[2 + i].vt = VT_I4;
        e[2 + i].lVal = counts[i];
    }
}

// An empty VARIANT gives null, which CSearchCache::FromVariant skips as a single entry. A
// VekException thrown here makes it discard everything it has read.
std::unique_ptr<CResult> CResult::fromVariant(const VARIANT& v)
{
    if (v.vt == VT_EMPTY) return nullptr;
    VUtil::checkArrayType(v, VT_VARIANT, 6, L"CResult::fromVariant");
    ULONG n = 0;
    const VARIANT* e = variantElements(v, n);
    if (!e || n < 6) throw VekInvalidParameterException(L"source empty");
    for (int i = 2; i < 6; ++i) VUtil::checkType(e[i], VT_I4, L"CResult::fromVariant");
    // The constructor copies e[0], so v keeps ownership of its own groups.
    return std::make_unique<CResult>(e[0], positionMapFromVariant(e[1]), e[2].lVal, e[3].lVal, e[4].lVal, e[5].lVal);
}

// An estimate that the cache counts against its byte cap. 100 positions add 4800 bytes to the
// object and its groups.
std::size_t CResult::approximateBytes() const
{
    // A map node holds two 64-bit values and about four pointers of overhead.
    return sizeof(CResult) + positions.size() * 48 + approximateVariantBytes(groups);
}

// The pairs sit one level down, inside an outer array of one element: the map {7: 1, 9: 2} becomes
// [[[7, 1], [9, 2]]]. An empty map leaves that one element unfilled.
void positionMapToVariant(const CResult::Positions& positions, VARIANT& out)
{
    VARIANT* outer = makeVariantArray(out, 1);
    if (positions.empty()) return;
    VARIANT* pairs = makeVariantArray(outer[0], static_cast<ULONG>(positions.size()));
    ULONG i = 0;
    for (const auto& [id, position] : positions) {
        VARIANT* pair = makeVariantArray(pairs[i++], 2);
        pair[0].vt = VT_I8;
        pair[0].llVal = id;
        pair[1].vt = VT_I8;
        pair[1].llVal = position;
    }
}

CResult::Positions positionMapFromVariant(const VARIANT& v)
{
    CResult::Positions positions;
    if (v.vt == VT_EMPTY) return positions;
    VUtil::checkArrayType(v, VT_VARIANT, 1, L"positionMapFromVariant");
    ULONG n = 0;
    const VARIANT* outer = variantElements(v, n);
    if (!outer || n < 1) return positions;
    ULONG count = 0;
    const VARIANT* pairs = variantElements(outer[0], count);
    for (ULONG i = 0; i < count; ++i) {
        ULONG two = 0;
        const VARIANT* pair = variantElements(pairs[i], two);
        // A malformed pair is skipped and the rest is still read. If an id occurs twice, emplace
        // keeps the first position.
        if (!pair || two < 2 || pair[0].vt != VT_I8 || pair[1].vt != VT_I8) continue;
        positions.emplace(pair[0].llVal, pair[1].llVal);
    }
    return positions;
}

// Recurses through nested arrays. Each element counts its own VARIANT, so an array of two VT_I4
// values comes to three times sizeof(VARIANT).
std::size_t approximateVariantBytes(const VARIANT& v)
{
    std::size_t bytes = sizeof(VARIANT);
    // The added 1 is the terminator, which SysStringLen leaves out.
    if (v.vt == VT_BSTR && v.bstrVal) return bytes + (SysStringLen(v.bstrVal) + 1) * sizeof(OLECHAR);
    if (!(v.vt & VT_ARRAY) || !v.parray) return bytes;
    ULONG count = 0;
    if (const VARIANT* e = variantElements(v, count)) {
        for (ULONG i = 0; i < count; ++i) bytes += approximateVariantBytes(e[i]);
        return bytes;
    }
    // Arrays without VARIANT elements are sized by their bounds: 4 by 3 elements of 8 bytes add
    // 96.
    std::size_t elements = 1;
    for (USHORT d = 0; d < v.parray->cDims; ++d) elements *= v.parray->rgsabound[d].cElements;
    return bytes + elements * v.parray->cbElements;
}
