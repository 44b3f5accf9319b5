#pragma once
// Array helpers of the result cache's VARIANT trees (one dimension, lower
// bound 0): direct access to the elements, so that building and reading a
// large cache moves values instead of copying them.

#include "kiv/vek/VUtil.h"

#include "kiv/platform/OleAuto.h"

namespace kiv::searchcache {

/// The elements of a one-dimensional VT_ARRAY|VT_VARIANT with data, else null (count 0).
inline VARIANT* variantElements(const VARIANT& v, ULONG& count)
{
    count = 0;
    if (v.vt != (VT_ARRAY | VT_VARIANT) || !v.parray || v.parray->cDims != 1 || !v.parray->pvData) return nullptr;
    count = v.parray->rgsabound[0].cElements;
    return static_cast<VARIANT*>(v.parray->pvData);
}

/// out becomes a VT_ARRAY|VT_VARIANT of count VT_EMPTY elements; their address (null for 0 elements).
inline VARIANT* makeVariantArray(VARIANT& out, ULONG count)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(count));
    ULONG made = 0;
    return variantElements(out, made);
}

/// A VT_BSTR of text.
inline void setText(VARIANT& out, const std::wstring& text)
{
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace kiv::searchcache
