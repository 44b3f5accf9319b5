#pragma once
// Bus answers for the readers' tests, written as nested values:
// array({text(L"a"), number(5), none()}) is a VARIANT array of a BSTR, a
// VT_I4 and a VT_EMPTY.

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <string>
#include <vector>

struct AnswerValue {
    enum Kind { kNone, kText, kNumber, kArray } kind{kNone};
    std::wstring text;
    LONG number{0};
    std::vector<AnswerValue> items;

    /// Builds the VARIANT into out (which must be empty).
    void build(VARIANT& out) const
    {
        VariantInit(&out);
        switch (kind) {
        case kNone:
            break;
        case kText:
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            break;
        case kNumber:
            out.vt = VT_I4;
            out.lVal = number;
            break;
        case kArray:
            VUtil::CreateVariantArray(out, static_cast<LONG>(items.size()));
            for (std::size_t i = 0; i < items.size(); ++i) {
                HeldVariant item;
                items[i].build(item.v);
                VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), item.v);
            }
            break;
        }
    }
};

inline AnswerValue none() { return {}; }
inline AnswerValue text(std::wstring value) { return {AnswerValue::kText, std::move(value), 0, {}}; }
inline AnswerValue number(LONG value) { return {AnswerValue::kNumber, {}, value, {}}; }
inline AnswerValue array(std::vector<AnswerValue> items) { return {AnswerValue::kArray, {}, 0, std::move(items)}; }
/// The out-parameters of a request whose one answer is value.
inline AnswerValue answer(AnswerValue value) { return array({std::move(value)}); }
