#pragma once
// The media library's "GetMediumInfoFromId" service (satellite KivMediaV2).
//
// Request, slot by slot: [login, mediumId] and, only when given, [2] the
// sharer (sent by the streaming service, read by no one) and [3] the share
// keys, one text of keys separated by commas or spaces.
// Answer, the handler's result (element 0 of the caller's out-parameters):
// the medium's description, an array of [name, value] pairs in which a name
// may stand more than once; callers that read it as it lies use
// MediumInfoAnswer.

#include "kiv/contracts/MediumInfoAnswer.h"

#include "kiv/platform/OleAuto.h"

#include <list>
#include <optional>
#include <string>

namespace kiv::contracts {

struct GetMediumInfoFromIdRequest {
    std::wstring login;
    std::wstring mediumId;
    /// Who shared the medium; nothing on the wire when unset.
    std::optional<std::wstring> sharer;
    /// The share keys the medium is reached through; nothing on the wire
    /// when empty.
    std::list<std::wstring> shareKeys;
};

struct GetMediumInfoFromIdAnswer {
    /// The description's pairs, in the library's order.
    MediumInfoAnswer::Pairs pairs;
};

/// The request's slots into out (cleared first).
void encode(const GetMediumInfoFromIdRequest& request, VARIANT& out);
/// The request of wire; the sharer is not read. Throws VekException when a
/// slot read has another type.
void decode(const VARIANT& wire, GetMediumInfoFromIdRequest& request);

/// The answer into out (cleared first).
void encode(const GetMediumInfoFromIdAnswer& answer, VARIANT& out);
/// The answer of wire (the pair list); throws VekInvalidParameterException
/// when it is not an array or a pair is not well formed.
void decode(const VARIANT& wire, GetMediumInfoFromIdAnswer& answer);

/// The pair list of pairs into out (cleared first): the shape of a medium's
/// description, which GetMediumListInfoFromId answers per medium too.
void encodePairs(const MediumInfoAnswer::Pairs& pairs, VARIANT& out);

} // namespace kiv::contracts
