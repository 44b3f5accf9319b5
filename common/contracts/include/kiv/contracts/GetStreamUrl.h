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

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::contracts {

/// One entry of a list of medium ids, as this service's "MediumIdList" and
/// "RegisterStream" take it: a medium of the library by its id, either a
/// bare text or an array [id, URL, stream format, media type, facts]; a web
/// medium gives its own URL there (and no id). An array's slot is sent only
/// when set, and the array ends at its last slot set (two slots at least):
/// the entries keep the bytes their callers have always sent.
struct MediumListEntry {
    /// What a listing said of a medium: name/value pairs under the library's
    /// names, the names texts of static storage.
    using Facts = std::vector<std::pair<const wchar_t*, std::wstring>>;

    /// The texts are not copied: valid while the caller's texts are.
    std::optional<std::wstring_view> mediumId;
    std::optional<std::wstring_view> url;
    std::optional<std::wstring_view> streamFormat;
    std::optional<std::wstring_view> mediaType;
    /// Not copied either; no slot when null or empty.
    const Facts* facts{nullptr};
};

/// One entry of a list of medium ids where the list holds it (nothing
/// copied: valid while the list is); each part null where the entry leaves
/// it out. The readers judge the types themselves, as they always did.
struct MediumListEntryInPlace {
    /// The medium's id: the entry itself when it is no array, else its
    /// first slot.
    const VARIANT* mediumId{nullptr};
    const VARIANT* url{nullptr};
    const VARIANT* streamFormat{nullptr};
    const VARIANT* mediaType{nullptr};
    /// The facts, an array of [name, value].
    const VARIANT* facts{nullptr};
    /// How many slots an array entry has; 0 for a bare id.
    ULONG length{0};
};

/// The entries into list (cleared first), each entry and its texts made
/// where the list holds them: a page of songs with their facts makes some
/// two thousand texts, which are not copied on their way into the list.
void encode(const std::vector<MediumListEntry>& entries, VARIANT& list);
/// The parts of entry where it lies.
void decode(const VARIANT& entry, MediumListEntryInPlace& parts);

struct GetStreamUrlRequest {
    /// The kinds of list the service knows (the kind's text compared without case).
    enum class ListKind { MediumIds, Search, Playlist, Other };

    /// The session key as RegisterProfile made it.
    std::wstring sessionKey;
    /// The list kind as sent: "MediumIdList", "Search" or "Playlist".
    std::wstring listKind;
    /// The list: medium ids (each a MediumListEntry), a search or a
    /// playlist, as the media library's query takes it.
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
