/*
 * Checks the entries of a stream request's medium list, in both directions. For writing, entries
 * are encoded and compared with arrays built slot by slot by the two helpers, which fix the
 * layout: id at 0, URL at 1, stream format at 2, media type at 3, facts at 4. For reading,
 * decoding gives pointers into the list instead of copies, so the list has to outlive the parts
 * and the tests compare addresses.
 */
#include "kiv/contracts/GetStreamUrl.h"

#include "SameWire.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

using Facts = MediumListEntry::Facts;

/// A library medium as the media server has always written it by hand:
/// [id, -] or, with a listing's facts, [id, -, -, -, facts].
void libraryEntry(VARIANT& out, const std::wstring& id, const Facts& facts)
{
    // The facts sit at index 4, so an entry with facts needs five slots even though 1 to 3 stay
    // empty.
    VUtil::CreateVariantArray(out, facts.empty() ? 2 : 5);
    VUtil::PutElement_wstring(out, 0, id);
    if (facts.empty())
        return;
    HeldVariant pairs;
    VUtil::CreateVariantArray(pairs.v, static_cast<LONG>(facts.size()));
    for (std::size_t i = 0; i < facts.size(); ++i)
        VUtil::PutPair(pairs.v, static_cast<LONG>(i), facts[i].first, facts[i].second);
    VUtil::PutElement_VARIANT(out, 4, pairs.v);
}

/// A web medium: [-, URL, -, media type].
void webEntry(VARIANT& out, const std::wstring& url, const std::wstring& type)
{
    VUtil::CreateVariantArray(out, 4);
    VUtil::PutElement_wstring(out, 1, url);
    VUtil::PutElement_wstring(out, 3, type);
}

} // namespace

TEST(GetStreamUrlListEntry, EntriesKeepTheBytesTheirCallersWroteByHand)
{
    const Facts songFacts{{L"path", L"/music/a.flac"}, {L"mediaType", L"audio"}, {L"bitrate", L"900"}};
    const Facts noFacts;
    const std::wstring id = L"1234", url = L"http://radio.example/live", type = L"audio.web", empty;

    // Entries 1 and 2 differ only in their facts pointer, null in one and pointing at an empty
    // list in the other. Both must come out as [id, -].
    std::vector<MediumListEntry> entries(5);
    entries[0].mediumId = id;
    entries[0].facts = &songFacts;
    entries[1].mediumId = id;
    entries[2].mediumId = id;
    entries[2].facts = &noFacts; // empty facts send no slot
    entries[3].url = url;
    entries[3].mediaType = type;
    entries[4].url = url;
    entries[4].mediaType = empty; // a set text is sent even when empty

    HeldVariant expected;
    VUtil::CreateVariantArray(expected.v, 5);
    HeldVariant one;
    libraryEntry(one.v, id, songFacts);
    VUtil::PutElement_VARIANT(expected.v, 0, one.v);
    // The helpers create a new array in their output, so the previous one is released first.
    VariantClear(&one.v);
    libraryEntry(one.v, id, noFacts);
    VUtil::PutElement_VARIANT(expected.v, 1, one.v);
    // The same two-slot value is expected twice, for entry 1 and for entry 2.
    VUtil::PutElement_VARIANT(expected.v, 2, one.v);
    VariantClear(&one.v);
    webEntry(one.v, url, type);
    VUtil::PutElement_VARIANT(expected.v, 3, one.v);
    VariantClear(&one.v);
    webEntry(one.v, url, empty);
    VUtil::PutElement_VARIANT(expected.v, 4, one.v);

    HeldVariant list;
    VUtil::CreateVariantArray(list.v, 1); // replaced, not leaked
    encode(entries, list.v);
    EXPECT_TRUE(sameWire(list.v, expected.v, "list"));

    // A stream format ends the array at its slot when nothing follows it.
    MediumListEntry formatOnly;
    formatOnly.mediumId = id;
    const std::wstring format = L"mp3";
    formatOnly.streamFormat = format;
    encode({formatOnly}, list.v);
    const VARIANT& entry = static_cast<const VARIANT*>(list.v.parray->pvData)[0];
    // The format's slot is index 2, so the array ends at length 3, with the empty URL slot kept
    // before it.
    EXPECT_EQ(VUtil::GetArrayLength(entry), 3);
    EXPECT_EQ(VUtil::GetElementWString(entry, 2), L"mp3");
}

TEST(GetStreamUrlListEntry, PartsAreReadWhereTheListHoldsThem)
{
    const Facts facts{{L"path", L"/v/b.mkv"}};
    HeldVariant list;
    VUtil::CreateVariantArray(list.v, 4);
    HeldVariant one;
    libraryEntry(one.v, L"77", facts);
    VUtil::PutElement_VARIANT(list.v, 0, one.v);
    VariantClear(&one.v);
    webEntry(one.v, L"http://x/y", L"video.web");
    VUtil::PutElement_VARIANT(list.v, 1, one.v);
    VUtil::PutElement_wstring(list.v, 2, L"88"); // a bare id
    VariantClear(&one.v);
    VUtil::CreateVariantArray(one.v, 0);
    VUtil::PutElement_VARIANT(list.v, 3, one.v);
    const VARIANT* slots = static_cast<const VARIANT*>(list.v.parray->pvData);

    // One parts object serves all four decodes, so each decode must also reset what the entry
    // before it had set.
    MediumListEntryInPlace parts;
    decode(slots[0], parts);
    EXPECT_EQ(parts.length, 5u);
    const VARIANT* inner = static_cast<const VARIANT*>(slots[0].parray->pvData);
    // Unused slots within the array still give a pointer, to an empty VARIANT. Null is kept for
    // slots which the array does not have.
    EXPECT_EQ(parts.mediumId, &inner[0]);
    EXPECT_EQ(parts.url, &inner[1]);
    EXPECT_EQ(parts.streamFormat, &inner[2]);
    EXPECT_EQ(parts.mediaType, &inner[3]);
    ASSERT_EQ(parts.facts, &inner[4]);
    EXPECT_EQ(VUtil::GetArrayLength(*parts.facts), 1);

    decode(slots[1], parts);
    EXPECT_EQ(parts.length, 4u);
    EXPECT_EQ(parts.mediumId->vt, VT_EMPTY);
    EXPECT_STREQ(parts.url->bstrVal, L"http://x/y");
    EXPECT_STREQ(parts.mediaType->bstrVal, L"video.web");
    // The web entry has four slots, so index 4 lies outside it, and the facts pointer from the
    // library entry must be gone.
    EXPECT_EQ(parts.facts, nullptr);

    // A bare id is the entry itself; an empty array names nothing.
    decode(slots[2], parts);
    // Length 0 alone does not tell a bare id from an empty array. The medium id does: it points at
    // the slot itself for the first and is null for the second.
    EXPECT_EQ(parts.mediumId, &slots[2]);
    EXPECT_EQ(parts.length, 0u);
    EXPECT_EQ(parts.url, nullptr);
    decode(slots[3], parts);
    EXPECT_EQ(parts.mediumId, nullptr);
    EXPECT_EQ(parts.length, 0u);
}
