#include "kiv/contracts/GetStreamUrl.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <cwctype>

namespace {

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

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

} // namespace

GetStreamUrlRequest::ListKind GetStreamUrlRequest::kind() const
{
    const std::wstring named = lowered(listKind);
    if (named == L"mediumidlist")
        return ListKind::MediumIds;
    if (named == L"search")
        return ListKind::Search;
    return named == L"playlist" ? ListKind::Playlist : ListKind::Other;
}

void GetStreamUrlRequest::encode(VARIANT& in)
{
    VariantClear(&in);
    VUtil::CreateVariantArray(in, 3);
    VUtil::PutElement_wstring(in, 0, sessionKey);
    VUtil::PutElement_wstring(in, 1, listKind);
    LONG count = 0;
    VARIANT* slots = const_cast<VARIANT*>(elementsOf(in, count));
    slots[2] = list.v;
    VariantInit(&list.v);
    m_listInPlace = nullptr;
}

void GetStreamUrlRequest::decode(const VARIANT& in)
{
    textSlot(in, 0, L"GetStreamURL: Invalid sessionId", sessionKey);
    textSlot(in, 1, L"GetStreamURL: Invalid mediaListType", listKind);
    VariantClear(&list.v);
    m_listInPlace = nullptr;
    const ListKind named = kind();
    if (named == ListKind::Other)
        return;
    LONG count = 0;
    const VARIANT* slots = elementsOf(in, count);
    if (named == ListKind::MediumIds && slots && count > 2 && !(slots[2].vt & VT_BYREF))
        m_listInPlace = &slots[2];
    else
        VUtil::GetElement_VARIANT(in, 2, list.v);
}

void GetStreamUrlAnswer::encode(VARIANT& out) const
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(streams.size()));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        HeldVariant stream;
        VUtil::CreateArray(stream.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(stream.v, 0, streams[i].url);
        VUtil::PutElement_long(stream.v, 1, streams[i].kbps);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), stream.v);
    }
}

void GetStreamUrlAnswer::decode(const VARIANT& answer, std::size_t expected)
{
    // The media server logs these texts when a page's URLs cannot be read.
    const LONG count = static_cast<LONG>(expected);
    VUtil::checkArrayType(answer, VT_VARIANT, count, L"getStreamUrl: invalid response");
    LONG listed = 0;
    const VARIANT* items = elementsOf(answer, listed);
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
        Stream stream;
        stream.url = pair[0].bstrVal ? std::wstring(pair[0].bstrVal) : std::wstring();
        stream.kbps = pair[1].lVal;
        streams.push_back(std::move(stream));
    }
}
