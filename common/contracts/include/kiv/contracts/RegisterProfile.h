#pragma once
// The stream proxy's "RegisterProfile" (satellite "KivStreamProxy"): a
// session registered with a stream profile, whose URLs "GetStreamURL" hands
// out later. The request is ten slots in this order; the service answers
// with its code alone (no out-parameters).

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

struct RegisterProfileRequest {
    /// The account login the session streams for.
    std::wstring login;
    /// The session's name as the caller gives it; the proxy derives the
    /// session key that GetStreamURL takes from it.
    std::wstring sessionName;
    /// The guest login (may be empty).
    std::wstring guest;
    /// The player's address.
    std::wstring deviceAddress;
    /// The stream profile: name/value pairs.
    HeldVariant profile;
    /// A text stored with the session (empty from the media server).
    std::wstring text;
    int32_t timeoutSeconds{0};
    /// The session flags (bits of ProfileInfo).
    int32_t flags{0};
    /// Alternative profiles: an array of pair lists, or empty.
    HeldVariant alternatives;
    /// The login's other sessions are kept.
    bool keepOtherSessions{false};

    /// The ten slots into in (cleared first).
    void encode(VARIANT& in) const;
    /// Reads the ten slots of in, in order; throws the bus exception of the
    /// first slot that is missing or of the wrong type. The last slot may be
    /// a boolean or a number.
    void decode(const VARIANT& in);
};
