#include "kiv/contracts/GetStreamUrl.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/platform/HeldVariant.h"

#include <new>

namespace kiv::contracts {

namespace {

void textSlot(const VARIANT& in, LONG index, const wchar_t* error, std::wstring& out)
{
    HeldVariant value;
    VUtil::GetElement_VARIANT(in, index, value.v);
    // These texts are the service's own in its logs and answers.
    VUtil::checkType(value.v, VT_BSTR, error);
    out = VUtil::GetElementWString(in, index);
}

/// The elements of an array of VARIANTs where they lie; null for anything else.
const VARIANT* elementsOf(const VARIANT& value, LONG& count)
{
    count = 0;
    if (value.vt != (VT_ARRAY | VT_VARIANT) || !value.parray || value.parray->cDims != 1)
        return nullptr;
    count = static_cast<LONG>(value.parray->rgsabound[0].cElements);
    return static_cast<const VARIANT*>(value.parray->pvData);
}

/// The elements of an array that CreateVariantArray just made, where it holds them.
VARIANT* madeElements(VARIANT& array) { return static_cast<VARIANT*>(array.parray->pvData); }

/// text as the BSTR of an element that CreateVariantArray made (VT_EMPTY).
void putTextInPlace(VARIANT& element, std::wstring_view text)
{
    const BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy)
        throw std::bad_alloc();
    element.vt = VT_BSTR;
    element.bstrVal = copy;
}

/// The facts as name/value pairs, as VUtil::PutPair writes them, each made
/// where the list holds it.
void putFactsInPlace(VARIANT& list, const MediumListEntry::Facts& facts)
{
    VUtil::CreateVariantArray(list, static_cast<LONG>(facts.size()));
    VARIANT* pairs = madeElements(list);
    for (std::size_t i = 0; i < facts.size(); ++i) {
        VUtil::CreateVariantArray(pairs[i], 2);
        VARIANT* pair = madeElements(pairs[i]);
        putTextInPlace(pair[0], facts[i].first);
        putTextInPlace(pair[1], facts[i].second);
    }
}

void encodeEntry(const MediumListEntry& entry, VARIANT& slot)
{
    const std::optional<std::wstring_view>* texts[] = {&entry.mediumId, &entry.url, &entry.streamFormat,
                                                       &entry.mediaType};
    const bool withFacts = entry.facts && !entry.facts->empty();
    LONG width = withFacts ? 5 : 2;
    for (LONG i = 2; !withFacts && i < 4; ++i)
        if (*texts[i])
            width = i + 1;
    VUtil::CreateVariantArray(slot, width);
    VARIANT* parts = madeElements(slot);
    for (LONG i = 0; i < 4 && i < width; ++i)
        if (*texts[i])
            putTextInPlace(parts[i], **texts[i]);
    if (withFacts)
        putFactsInPlace(parts[4], *entry.facts);
}

} // namespace

void encode(const std::vector<MediumListEntry>& entries, VARIANT& list)
{
    HeldVariant made;
    VUtil::CreateVariantArray(made.v, static_cast<LONG>(entries.size()));
    VARIANT* slots = madeElements(made.v);
    for (std::size_t i = 0; i < entries.size(); ++i)
        encodeEntry(entries[i], slots[i]);
    VariantClear(&list);
    list = made.v;
    VariantInit(&made.v);
}

void decode(const VARIANT& entry, MediumListEntryInPlace& parts)
{
    parts = MediumListEntryInPlace();
    LONG width = 0;
    const VARIANT* slots = elementsOf(entry, width);
    if (!slots) {
        if (entry.vt != (VT_ARRAY | VT_VARIANT))
            parts.mediumId = &entry;
        return;
    }
    parts.length = static_cast<ULONG>(width);
    const VARIANT** named[] = {&parts.mediumId, &parts.url, &parts.streamFormat, &parts.mediaType, &parts.facts};
    for (LONG i = 0; i < width && i < 5; ++i)
        *named[i] = &slots[i];
}

GetStreamUrlRequest::ListKind GetStreamUrlRequest::kind() const
{
    // The service has always matched the kind with the locale's case folding.
    if (equalsNoCaseInLocale(listKind, L"mediumidlist"))
        return ListKind::MediumIds;
    if (equalsNoCaseInLocale(listKind, L"search"))
        return ListKind::Search;
    return equalsNoCaseInLocale(listKind, L"playlist") ? ListKind::Playlist : ListKind::Other;
}

void encode(GetStreamUrlRequest&& request, VARIANT& out)
{
    HeldVariant wire;
    VUtil::CreateVariantArray(wire.v, 3);
    VUtil::PutElement_wstring(wire.v, 0, request.sessionKey);
    VUtil::PutElement_wstring(wire.v, 1, request.listKind);
    LONG count = 0;
    // The array was just made: its slot is written where it lies.
    request.list.moveInto(const_cast<VARIANT*>(elementsOf(wire.v, count))[2]);
    request.listInPlace = nullptr;
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, GetStreamUrlRequest& request)
{
    textSlot(wire, 0, L"GetStreamURL: Invalid sessionId", request.sessionKey);
    textSlot(wire, 1, L"GetStreamURL: Invalid mediaListType", request.listKind);
    request.list = WireValue();
    request.listInPlace = nullptr;
    const GetStreamUrlRequest::ListKind named = request.kind();
    if (named == GetStreamUrlRequest::ListKind::Other)
        return;
    LONG count = 0;
    const VARIANT* slots = elementsOf(wire, count);
    if (named == GetStreamUrlRequest::ListKind::MediumIds && slots && count > 2 && !(slots[2].vt & VT_BYREF)) {
        request.listInPlace = &slots[2];
        return;
    }
    VUtil::GetElement_VARIANT(wire, 2, request.list.edit());
}

void encode(const GetStreamUrlAnswer& answer, VARIANT& out)
{
    const std::vector<GetStreamUrlAnswer::Stream>& streams = answer.streams;
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, static_cast<LONG>(streams.size()));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        HeldVariant stream;
        VUtil::CreateArray(stream.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(stream.v, 0, streams[i].url);
        VUtil::PutElement_long(stream.v, 1, streams[i].kbps);
        VUtil::PutElement_VARIANT(wire.v, static_cast<LONG>(i), stream.v);
    }
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, std::size_t expected, GetStreamUrlAnswer& answer)
{
    const VARIANT& given = wire;
    std::vector<GetStreamUrlAnswer::Stream>& streams = answer.streams;
    // The media server logs these texts when a page's URLs cannot be read.
    const LONG count = static_cast<LONG>(expected);
    VUtil::checkArrayType(given, VT_VARIANT, count, L"getStreamUrl: invalid response");
    LONG listed = 0;
    const VARIANT* items = elementsOf(given, listed);
    if (count > 0 && !items)
        throw VekInvalidParameterException(L"getStreamUrl: invalid response");
    streams.clear();
    streams.reserve(expected);
    for (LONG i = 0; i < count; ++i) {
        const VARIANT& item = items[i];
        VUtil::checkArrayType(item, VT_VARIANT, 2, true, L"getStreamUrl: invalid streamUrlVar");
        LONG width = 0;
        const VARIANT* pair = elementsOf(item, width);
        if (!pair)
            throw VekInvalidParameterException(L"getStreamUrl: invalid streamUrlVar");
        VUtil::checkType(pair[0], VT_BSTR, L"getStreamUrl: invalid urlVar");
        VUtil::checkType(pair[1], VT_I4, L"getStreamUrl: invalid bitrateVar");
        GetStreamUrlAnswer::Stream stream;
        stream.url = pair[0].bstrVal ? std::wstring(pair[0].bstrVal) : std::wstring();
        stream.kbps = pair[1].lVal;
        streams.push_back(std::move(stream));
    }
}

} // namespace kiv::contracts
