#pragma once
// One player's profile from the device-profile file: how to recognise the
// player, its stream settings and picture size. Immutable once listed.

#include "kiv/players/PlayerQuirks.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DeviceInfo {
public:
    using Settings = std::map<std::wstring, std::wstring>;

    virtual ~DeviceInfo() = default;

    Settings getProfile() const { return profile; }
    std::vector<Settings> getAdditionalProfiles() const { return additionalProfiles; }

    std::wstring userAgent;
    /// What the players of the userAgent pattern need, looked up when the
    /// profile is read.
    kiv::players::PlayerQuirks quirks;
    Settings profile;
    std::vector<Settings> additionalProfiles;
    int32_t imageWidth{800};
    int32_t imageHeight{600};
    bool alphaSorted{false};
};
