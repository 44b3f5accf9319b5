#include "kiv/contracts/WireValue.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

WireValue::WireValue(const WireValue& other)
{
    VariantInit(&m_value);
    VariantCopy(&m_value, &other.m_value);
}

WireValue::WireValue(WireValue&& other) noexcept
{
    m_value = other.m_value;
    VariantInit(&other.m_value);
}

WireValue& WireValue::operator=(const WireValue& other)
{
    if (this != &other) {
        VariantClear(&m_value);
        VariantCopy(&m_value, &other.m_value);
    }
    return *this;
}

WireValue& WireValue::operator=(WireValue&& other) noexcept
{
    if (this != &other) {
        VariantClear(&m_value);
        m_value = other.m_value;
        VariantInit(&other.m_value);
    }
    return *this;
}

WireValue WireValue::copyOf(const VARIANT& value)
{
    WireValue held;
    VariantCopy(&held.m_value, &value);
    return held;
}

WireValue WireValue::takeOver(VARIANT& value)
{
    WireValue held;
    held.m_value = value;
    VariantInit(&value);
    return held;
}

WireValue WireValue::takeSlot(VARIANT& array, LONG index)
{
    void* data = nullptr;
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray || array.parray->cDims != 1 || index < 0 ||
        index >= VUtil::GetArrayLength(array) || SafeArrayAccessData(array.parray, &data) != S_OK || !data) {
        // The parameter functions' own refusal, with their text.
        HeldVariant copy;
        VUtil::GetElement_VARIANT(array, index, copy.v);
        return takeOver(copy.v);
    }
    WireValue held = takeOver(static_cast<VARIANT*>(data)[index]);
    SafeArrayUnaccessData(array.parray);
    return held;
}

void WireValue::moveInto(VARIANT& out)
{
    VariantClear(&out);
    out = m_value;
    VariantInit(&m_value);
}

} // namespace kiv::contracts
