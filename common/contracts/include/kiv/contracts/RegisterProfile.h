#pragma once
// The stream proxy's "RegisterProfile" service (satellite KivStreamProxy),
// one shape for its callers and its handler: a session registered with a
// stream profile, whose URLs "GetStreamURL" hands out later.
//
// Request, slot by slot: [login, sessionName, guest, deviceAddress, profile,
// text, timeoutSeconds, flags, alternatives, keepOtherSessions]. The service
// answers with its code alone (no out-parameters).

#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <string>

namespace kiv::contracts {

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
    WireValue profile;
    /// A text stored with the session (empty from the media server).
    std::wstring text;
    LONG timeoutSeconds{0};
    /// The session flags (bits of the proxy's ProfileInfo).
    LONG flags{0};
    /// Alternative profiles: an array of pair lists, or empty.
    WireValue alternatives;
    /// The login's other sessions are kept.
    bool keepOtherSessions{false};
};

/// The request's ten slots into out (cleared first).
void encode(const RegisterProfileRequest& request, VARIANT& out);
/// The request of wire, read in slot order; throws VekException at the first
/// slot that is missing or of another type. The last slot may be a boolean
/// or a number.
void decode(const VARIANT& wire, RegisterProfileRequest& request);

} // namespace kiv::contracts
