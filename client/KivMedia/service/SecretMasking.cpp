/*
 * Makes a loggable text of request parameters with the chosen secret elements hidden. The masking
 * works on a copy, so the request itself keeps its values; each chosen element is taken out,
 * masked through all its nested arrays and put back before the dump. The head choice decides
 * whether a masked text still shows its first characters or just an ellipsis.
 */
#include "kiv/service/SecretMasking.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <algorithm>

namespace {

std::wstring masked(const std::wstring& secret, MaskedHead head)
{
    return head == MaskedHead::kNone ? std::wstring(L"\u2026") : maskSecret(secret);
}

/// Replaces every text of value (nested arrays included) by its masked form.
void maskAll(VARIANT& value, int depth, MaskedHead head)
{
    // Deeper nesting is cleared instead of walked, which bounds the recursion and leaves no
    // unmasked text behind.
    if (depth > 16) {
        VariantClear(&value);
        return;
    }
    if (value.vt == VT_BSTR) {
        // The masked text is made before VariantClear frees the one it is read from; a null BSTR
        // counts as empty.
        const std::wstring hidden = masked(value.bstrVal ? value.bstrVal : L"", head);
        VariantClear(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(hidden.c_str());
        return;
    }
    if (value.vt == (VT_ARRAY | VT_BSTR)) {
        const LONG n = VUtil::GetArrayLength(value);
        for (LONG i = 0; i < n; ++i) {
            std::wstring text;
            VUtil::GetElement_BSTR(value, i, text);
            VUtil::PutElement_wstring(value, i, masked(text, head));
        }
        return;
    }
    if (value.vt == (VT_ARRAY | VT_VARIANT)) {
        const LONG n = VUtil::GetArrayLength(value);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant element;
            VUtil::GetElement_VARIANT(value, i, element.v);
            maskAll(element.v, depth + 1, head);
            VUtil::PutElement_VARIANT(value, i, element.v);
        }
    }
}

} // namespace

std::wstring maskSecret(const std::wstring& secret)
{
    // Shows at most four characters and never more than half: ten characters show four, five show
    // two, one shows none.
    const std::size_t shown = std::min<std::size_t>(4, secret.size() / 2);
    return secret.substr(0, shown) + L"\u2026";
}

std::wstring maskedDump(const std::wstring& label, const VARIANT& parameters, std::initializer_list<LONG> secretElements,
                        MaskedHead head)
{
    HeldVariant copy;
    // Even when the copy fails, the dump is of copy and not of parameters, whose secrets are
    // unmasked.
    if (FAILED(VariantCopy(&copy.v, &parameters))) return VUtil::dumpVariant(label, copy.v);
    try {
        if (copy.v.vt == (VT_ARRAY | VT_VARIANT)) {
            const LONG n = VUtil::GetArrayLength(copy.v);
            for (LONG index : secretElements) {
                // An index past the end is a parameter the request did not send, so there is
                // nothing to mask.
                if (index < 0 || index >= n) continue;
                HeldVariant element;
                VUtil::GetElement_VARIANT(copy.v, index, element.v);
                maskAll(element.v, 0, head);
                VUtil::PutElement_VARIANT(copy.v, index, element.v);
            }
        }
    } catch (const VekException&) {
        // A shape the masking cannot walk is not shown at all.
        return label + L": (not shown)";
    }
    return VUtil::dumpVariant(label, copy.v);
}
