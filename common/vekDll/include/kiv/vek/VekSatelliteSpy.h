#pragma once
// The base of satellites that a module observes from the inside: a plain
// VekSatellite layer that adds no operation of its own, kept so that such
// satellites share one base type.

#include "kiv/vek/VekSatellite.h"

class VekSatelliteSpy : public VekSatellite {
public:
    VekSatelliteSpy() = default;
    ~VekSatelliteSpy() override = default;
};
