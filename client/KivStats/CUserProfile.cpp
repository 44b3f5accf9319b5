/*
 * Packs a user's totals and top lists into the nested array that a profile request returns. Each
 * list is built as an array of its own and then put into the answer behind the four totals.
 */
#include "kiv/stats/CUserProfile.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace {

// Goes through unsigned so that the high bits are simply cut: 4294967297 becomes 1.
LONG low32(int64_t value) { return static_cast<LONG>(static_cast<uint32_t>(value)); }

void listToVariant(const StatTopList& list, VARIANT& out)
{
    const LONG count = static_cast<LONG>(list.count);
    // One slot more than the entries: two entries give three elements, the count at 0 and the
    // entries at 1 and 2.
    VUtil::CreateVariantArray(out, count + 1);
    VUtil::PutElement_long(out, 0, count);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 3);
        VUtil::PutElement_wstring(entry.v, 0, list.names[i]);
        VUtil::PutElement_long(entry.v, 1, low32(list.durations[i]));
        VUtil::PutElement_long(entry.v, 2, low32(list.bitrates[i]));
        VUtil::PutElement_VARIANT(out, i + 1, entry.v);
    }
}

} // namespace

CUserProfile::CUserProfile(int32_t listSize)
    : artists(listSize), channels(listSize), programs(listSize), devices(listSize)
{
}

void CUserProfile::toVariant(VARIANT& out) const
{
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, 8);
    VUtil::PutElement_long(answer.v, 0, low32(liveTV));
    VUtil::PutElement_long(answer.v, 1, low32(recordedTV));
    VUtil::PutElement_long(answer.v, 2, low32(video));
    VUtil::PutElement_long(answer.v, 3, low32(music));
    const StatTopList* lists[] = {&devices, &channels, &programs, &artists};
    for (LONG i = 0; i < 4; ++i) {
        HeldVariant list;
        listToVariant(*lists[i], list.v);
        VUtil::PutElement_VARIANT(answer.v, 4 + i, list.v);
    }
    // The finished array changes owner: out is emptied, takes the structure as it is, and answer
    // is reset so that its holder does not free what out now owns.
    VariantClear(&out);
    out = answer.v;
    VariantInit(&answer.v);
}
