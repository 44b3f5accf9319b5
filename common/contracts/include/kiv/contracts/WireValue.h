#pragma once
// A part of a bus request or answer kept in its wire form (a nested VARIANT
// list whose rows a reader walks where they lie): a listing's rows are
// thousands of texts, taken over rather than copied when an answer is built
// or read.

#include "kiv/platform/OleAuto.h"

namespace kiv::contracts {

class WireValue {
public:
    WireValue() { VariantInit(&m_value); }
    ~WireValue() { VariantClear(&m_value); }
    WireValue(const WireValue& other);
    WireValue(WireValue&& other) noexcept;
    WireValue& operator=(const WireValue& other);
    WireValue& operator=(WireValue&& other) noexcept;

    /// A copy of value.
    static WireValue copyOf(const VARIANT& value);
    /// Takes value over, leaving it empty.
    static WireValue takeOver(VARIANT& value);
    /// Takes element index of array (an array of VARIANTs) over, leaving the
    /// element empty; throws VekException when array holds no such element.
    static WireValue takeSlot(VARIANT& array, LONG index);

    /// The value itself (VT_EMPTY when the wire left the slot empty).
    const VARIANT& get() const { return m_value; }
    /// The value, for a reader that takes parts of it over.
    VARIANT& edit() { return m_value; }
    /// Hands the value over into out (cleared first), leaving this one empty.
    void moveInto(VARIANT& out);

private:
    VARIANT m_value;
};

} // namespace kiv::contracts
