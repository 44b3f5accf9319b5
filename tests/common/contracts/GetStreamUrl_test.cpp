/*
 * Checks the stream URL request and its answer against wire values built by hand. A request holds
 * a session key, the kind of its list and the list, and the kind decides how the list is treated:
 * medium ids are read where the wire value holds them, search and playlist values are copied, and
 * the list of another kind is ignored. The answer holds a URL and a rate per medium, and decoding
 * it takes the number of media asked for. Values which do not fit raise VekException.
 */
#include "kiv/contracts/GetStreamUrl.h"

#include "SameWire.h"

#include "kiv/vek/VekException.h"

#include <gtest/gtest.h>

using namespace kiv::contracts;

namespace {

/// [key, kind, list] with the list's slot left empty when list is null.
void requestForm(VARIANT& in, const VARIANT& key, const wchar_t* kind, const VARIANT* list, LONG slots = 3)
{
    // The output may still hold an earlier request, as when twoSlots is filled a second time.
    VariantClear(&in);
    VUtil::CreateVariantArray(in, slots);
    VUtil::PutElement_VARIANT(in, 0, key);
    VUtil::PutElement_wstring(in, 1, kind);
    if (list && slots > 2)
        VUtil::PutElement_VARIANT(in, 2, *list);
}

// Releases what the VARIANT held before it takes the new BSTR, which the VARIANT then owns.
void text(VARIANT& out, const wchar_t* value)
{
    VariantClear(&out);
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocString(value);
}

/// A page's list as the media server sends it: [id, ""] per medium.
void idList(VARIANT& out, std::initializer_list<const wchar_t*> ids)
{
    VUtil::CreateVariantArray(out, static_cast<LONG>(ids.size()));
    LONG i = 0;
    for (const wchar_t* id : ids) {
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 2);
        VUtil::PutElement_wstring(entry.v, 0, id);
        VUtil::PutElement_VARIANT(out, i++, entry.v);
    }
}

} // namespace

TEST(GetStreamUrlContract, ThePagesListIsHandedOverAndReadWhereTheRequestHoldsIt)
{
    HeldVariant key, list, wire;
    text(key.v, L"UPNPAV0123456789");
    idList(list.v, {L"11", L"12"});
    requestForm(wire.v, key.v, L"MediumIdList", &list.v);

    GetStreamUrlRequest asked;
    asked.sessionKey = L"UPNPAV0123456789";
    asked.listKind = L"MediumIdList";
    HeldVariant page;
    idList(page.v, {L"11", L"12"});
    // The array's address is noted before the page gives it up, so that the encoded request can be
    // checked for holding this very array.
    SAFEARRAY* const entries = page.v.parray;
    asked.list = WireValue::takeOver(page.v);
    HeldVariant encoded;
    // The request is moved into encode, which is what lets its list be handed over; it is not used
    // afterwards.
    encode(std::move(asked), encoded.v);
    EXPECT_TRUE(sameWire(encoded.v, wire.v));
    EXPECT_EQ(static_cast<const VARIANT*>(encoded.v.parray->pvData)[2].parray, entries)
        << "the page's entries are the request's, not a copy";

    GetStreamUrlRequest read;
    decode(wire.v, read);
    EXPECT_EQ(read.sessionKey, L"UPNPAV0123456789");
    EXPECT_EQ(read.kind(), GetStreamUrlRequest::ListKind::MediumIds);
    // For medium ids listValue() is the address of slot 2 in the wire value, and the request's own
    // list stays empty. The wire value must therefore live as long as the list is read.
    EXPECT_EQ(&read.listValue(), static_cast<const VARIANT*>(wire.v.parray->pvData) + 2);
    EXPECT_EQ(read.list.get().vt, VT_EMPTY);
}

TEST(GetStreamUrlContract, TheListIsReadForTheThreeKindsOnlyAndTheTextsAreChecked)
{
    HeldVariant key, search;
    text(key.v, L"K");
    text(search.v, L"artist=x");
    struct Case {
        const wchar_t* kind;
        GetStreamUrlRequest::ListKind named;
        // Whether the decoded request holds the list itself, seen below as VT_BSTR rather than
        // VT_EMPTY.
        bool copied;
    };
    // The kind is recognised in lower case ("search") as well as in upper case ("PLAYLIST"), while
    // listKind keeps the spelling that was sent.
    for (const Case& c : {Case{L"search", GetStreamUrlRequest::ListKind::Search, true},
                          Case{L"PLAYLIST", GetStreamUrlRequest::ListKind::Playlist, true},
                          Case{L"Album", GetStreamUrlRequest::ListKind::Other, false}}) {
        HeldVariant wire;
        requestForm(wire.v, key.v, c.kind, &search.v);
        GetStreamUrlRequest read;
        decode(wire.v, read);
        EXPECT_EQ(read.kind(), c.named) << c.kind;
        EXPECT_EQ(read.listKind, c.kind);
        EXPECT_EQ(read.list.get().vt, c.copied ? VT_BSTR : VT_EMPTY) << c.kind;
    }
    // Another kind does not need the list at all; a list kind does.
    HeldVariant twoSlots;
    // Only the kind differs between the two short requests: two slots are enough for "Album", but
    // "MediumIdList" needs the third.
    requestForm(twoSlots.v, key.v, L"Album", nullptr, 2);
    GetStreamUrlRequest read;
    EXPECT_NO_THROW(decode(twoSlots.v, read));
    requestForm(twoSlots.v, key.v, L"MediumIdList", nullptr, 2);
    EXPECT_THROW(decode(twoSlots.v, read), VekException);

    HeldVariant number, wrongKey, wrongKind;
    number.v.vt = VT_I4;
    number.v.lVal = 7;
    // The other slots are well formed, so only the number in the key's slot can cause the
    // exception.
    requestForm(wrongKey.v, number.v, L"MediumIdList", &search.v);
    try {
        decode(wrongKey.v, read);
        ADD_FAILURE() << "a number for the key";
    } catch (const VekException& e) {
        EXPECT_NE(std::wstring(e.getMessage()).find(L"GetStreamURL: Invalid sessionId"), std::wstring::npos);
    }
    requestForm(wrongKind.v, key.v, L"", &search.v);
    // The helper writes the kind as a text, so the number is put over it afterwards.
    VUtil::PutElement_VARIANT(wrongKind.v, 1, number.v);
    try {
        decode(wrongKind.v, read);
        ADD_FAILURE() << "a number for the kind";
    } catch (const VekException& e) {
        EXPECT_NE(std::wstring(e.getMessage()).find(L"GetStreamURL: Invalid mediaListType"), std::wstring::npos);
    }
}

TEST(GetStreamUrlContract, TheAnswerIsOneUrlAndRatePerMediumInOrder)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, 2);
    // The two rates differ, so a decode which mixed up the order of the streams would be noticed.
    const std::pair<const wchar_t*, LONG> streams[] = {{L"http://h/a.ts", 1200}, {L"http://h/b.mp3", 192}};
    for (LONG i = 0; i < 2; ++i) {
        HeldVariant stream;
        VUtil::CreateVariantArray(stream.v, 2);
        VUtil::PutElement_wstring(stream.v, 0, streams[i].first);
        VUtil::PutElement_long(stream.v, 1, streams[i].second);
        VUtil::PutElement_VARIANT(wire.v, i, stream.v);
    }
    GetStreamUrlAnswer read;
    // The second argument is the number of media asked for, which the answer must match.
    decode(wire.v, 2, read);
    ASSERT_EQ(read.streams.size(), 2u);
    EXPECT_EQ(read.streams[1].url, L"http://h/b.mp3");
    EXPECT_EQ(read.streams[1].kbps, 192);
    HeldVariant again;
    encode(read, again.v);
    EXPECT_TRUE(sameWire(again.v, wire.v));

    // Another count, or a stream whose rate is not a number, is no answer to the page.
    EXPECT_THROW(decode(wire.v, 3, read), VekException);
    HeldVariant bad;
    VUtil::CreateVariantArray(bad.v, 2);
    VUtil::PutElement_wstring(bad.v, 0, L"http://h/c.ts");
    VUtil::PutElement_wstring(bad.v, 1, L"1200");
    // The bad stream replaces the second one, so the count is still 2 and only its rate, a text
    // instead of a number, is at fault.
    VUtil::PutElement_VARIANT(wire.v, 1, bad.v);
    EXPECT_THROW(decode(wire.v, 2, read), VekException);
}
