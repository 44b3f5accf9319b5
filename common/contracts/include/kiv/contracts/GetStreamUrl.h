#pragma once
// The stream proxy's "GetStreamURL" service (satellite KivStreamProxy), one
// shape for its callers and its handler: the URLs of media for a session
// that "RegisterProfile" registered.
//
// Request, slot by slot: [sessionKey, listKind, list]; the list is read for
// the three list kinds only.
// Answer, the handler's result (element 0 of the caller's out-parameters):
// one [url, kbps] per medium, in the list's order.
//
// A page of a listing asks for its URLs on every Browse: the list is handed
// over into the request and read where the request holds it, not copied.

#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <string>
#include <vector>

namespace kiv::contracts {

struct GetStreamUrlRequest {
    /// The kinds of list the service knows (the kind's text compared without case).
    enum class ListKind { MediumIds, Search, Playlist, Other };

    /// The session key as RegisterProfile made it.
    std::wstring sessionKey;
    /// The list kind as sent: "MediumIdList", "Search" or "Playlist".
    std::wstring listKind;
    /// The list: medium ids (each a text, or an array [id, URL, stream
    /// format, media type, facts]), a search or a playlist, as the media
    /// library's query takes it.
    WireValue list;
    /// Where decode found a list of medium ids in the request itself (valid
    /// while that request is); null when list holds it.
    const VARIANT* listInPlace{nullptr};

    /// The kind that listKind names.
    ListKind kind() const;
    /// The list as decode read it.
    const VARIANT& listValue() const { return listInPlace ? *listInPlace : list.get(); }
};

struct GetStreamUrlAnswer {
    struct Stream {
        std::wstring url;
        /// The medium's bit rate in kbps.
        LONG kbps{0};
    };
    /// One per medium of the request, in its order.
    std::vector<Stream> streams;
};

/// The request's three slots into out (cleared first); its list is handed
/// over, not copied.
void encode(GetStreamUrlRequest&& request, VARIANT& out);
/// The request of wire. The key and the kind must be texts (VekException
/// "GetStreamURL: Invalid sessionId" or "GetStreamURL: Invalid
/// mediaListType" otherwise); a list of medium ids held by value is read in
/// place, another list copied, none read for another kind.
void decode(const VARIANT& wire, GetStreamUrlRequest& request);

/// The answer into out (cleared first).
void encode(const GetStreamUrlAnswer& answer, VARIANT& out);
/// The answer of wire (the handler's result), read where it lies: exactly
/// expected streams, each at least [text, number]. Throws
/// VekInvalidParameterException "getStreamUrl: invalid response", "...
/// invalid streamUrlVar", "... invalid urlVar" or "... invalid bitrateVar".
void decode(const VARIANT& wire, std::size_t expected, GetStreamUrlAnswer& answer);

} // namespace kiv::contracts
