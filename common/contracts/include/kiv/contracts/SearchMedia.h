#pragma once
// The media library's "SearchMedia" service (satellite KivMediaV2), one shape
// for its callers and its handler.
//
// Request, slot by slot: [login, query, fields, groupBy, sortBy, start,
// count] and, only when given, [7] the share keys whose media the search
// covers (an array of texts).
// Answer, the handler's result (element 0 of the caller's out-parameters):
// [itemTotal, groupTotal, groups, fieldNames, items, indexingState,
// monitoringOff]; groups, fieldNames and items are VT_EMPTY when nothing
// matched.

#include "kiv/contracts/WireValue.h"

#include "kiv/platform/OleAuto.h"

#include <optional>
#include <string>
#include <vector>

namespace kiv::contracts {

struct SearchMediaRequest {
    std::wstring login;
    /// The query ("mediaType=audio genre=jazz").
    std::wstring query;
    /// The fields each item answers, comma-separated.
    std::wstring fields;
    /// The field the answer groups by, or empty.
    std::wstring groupBy;
    /// The field the items are sorted by ("title", "title:desc"), or empty.
    std::wstring sortBy;
    /// The first item answered and how many; a number the wire leaves out is 0.
    LONG start{0};
    LONG count{0};
    /// The share keys of the searches of shared media; nothing on the wire
    /// when unset.
    std::optional<std::vector<std::wstring>> shareKeys;
};

struct SearchMediaAnswer {
    /// How many items match in all.
    LONG itemTotal{0};
    /// How many groups match in all; nothing when the slot holds no number
    /// (a reader that needs it refuses the answer then).
    std::optional<LONG> groupTotal;
    /// The page's groups: an array of [field, value, itemCount, -, title].
    WireValue groups;
    /// The names of the fields of each item, an array of texts.
    WireValue fieldNames;
    /// The page's items: an array of value arrays in the order of fieldNames.
    WireValue items;
    /// The indexing's state (IndexingProgress's status) when the search ran.
    LONG indexingState{0};
    /// 1 when the folders are not watched for changes.
    LONG monitoringOff{0};
};

/// The request's slots into out (cleared first).
void encode(const SearchMediaRequest& request, VARIANT& out);
/// The request of wire; throws VekException when a slot has another type.
void decode(const VARIANT& wire, SearchMediaRequest& request);

/// The answer into out (cleared first); its lists are handed over, not copied.
void encode(SearchMediaAnswer&& answer, VARIANT& out);
/// The answer of wire (the handler's result); its lists are taken over from
/// wire (left empty there), not copied. Throws VekInvalidParameterException
/// "SearchMedia: invalid response" when wire is not an array of at least 5
/// elements, "SearchMedia: invalid itemCount" for an item total that is not
/// a number.
void decode(VARIANT& wire, SearchMediaAnswer& answer);

} // namespace kiv::contracts
