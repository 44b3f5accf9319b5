#pragma once
// The media library's "GetMediumListInfoFromId" service (satellite
// KivMediaV2).
//
// Request, slot by slot: [login, mediumIds (an array of texts)] and, only
// when given, [2] whether the reading counts as an access (a number, 1 when
// left out) and [3] the share keys, one text of keys separated by commas or
// spaces.
// Answer, the handler's result (element 0 of the caller's out-parameters):
// one element per id asked, in the order asked: the medium's description
// (GetMediumInfoFromId's pair list), VT_EMPTY for an id the library does not
// hold.

#include "kiv/contracts/MediumInfoAnswer.h"
#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace kiv::contracts {

struct GetMediumListInfoFromIdRequest {
    std::wstring login;
    /// The ids asked, an array of texts as the caller holds it (the library
    /// reads each in turn and passes over one that is not a text).
    WireValue mediumIds;
    /// Whether reading counts as an access; nothing on the wire when unset
    /// (then it does).
    std::optional<LONG> countAccess;
    /// The share keys the media are reached through; nothing on the wire
    /// when empty (countAccess is sent then too).
    std::list<std::wstring> shareKeys;
};

struct GetMediumListInfoFromIdAnswer {
    /// Per id asked, its description's pairs; nothing for an unknown id.
    std::vector<std::optional<MediumInfoAnswer::Pairs>> media;
};

/// The request's slots into out (cleared first).
void encode(const GetMediumListInfoFromIdRequest& request, VARIANT& out);
/// The request of wire; throws VekException when a slot has another type.
void decode(const VARIANT& wire, GetMediumListInfoFromIdRequest& request);

/// The answer into out (cleared first).
void encode(const GetMediumListInfoFromIdAnswer& answer, VARIANT& out);
/// The answer of wire; throws VekInvalidParameterException when it is not
/// an array or a description is not well formed.
void decode(const VARIANT& wire, GetMediumListInfoFromIdAnswer& answer);

} // namespace kiv::contracts
