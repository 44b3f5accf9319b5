#pragma once
// A VARIANT that is cleared when it goes out of scope, also on a throw.

#include "kiv/platform/OleAuto.h"

struct HeldVariant {
    VARIANT v;
    HeldVariant() { VariantInit(&v); }
    ~HeldVariant() { VariantClear(&v); }
    HeldVariant(const HeldVariant&) = delete;
    HeldVariant& operator=(const HeldVariant&) = delete;
};
