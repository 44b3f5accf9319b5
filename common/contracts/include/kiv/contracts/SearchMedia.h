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

#include <functional>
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
    /// The page's groups: an array of SearchMediaGroup rows.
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

/// One row of an answer's groups: [field, value, itemCount, subgroups, title].
struct SearchMediaGroup {
    /// The field grouped by, as the request's groupBy names it.
    std::wstring field;
    std::wstring value;
    /// How many items the group holds.
    LONG itemCount{0};
    /// The groups of the next level, an array of rows of this shape; VT_EMPTY
    /// when the group has no list of them.
    WireValue subgroups;
    /// The text shown for the group.
    std::wstring title;
};

/// The request's slots into out (cleared first).
void encode(const SearchMediaRequest& request, VARIANT& out);
/// The request of wire; throws VekException when a slot has another type.
void decode(const VARIANT& wire, SearchMediaRequest& request);

/// A caller's request as it came, with its fields replaced by what complete
/// makes of the fields it gave: every other slot is passed on as sent,
/// unread. A relay sends a request that decode refuses this way, for the
/// library to refuse it with its own answer. Throws VekException when the
/// fields slot holds neither a text nor nothing.
void relayWithFields(const VARIANT& wire, const std::function<std::wstring(const std::wstring&)>& complete,
                     VARIANT& out);

/// The answer into out (cleared first); its lists are handed over, not copied.
void encode(SearchMediaAnswer&& answer, VARIANT& out);
/// The answer of wire (the handler's result); its lists are taken over from
/// wire (left empty there), not copied. Throws VekInvalidParameterException
/// "SearchMedia: invalid response" when wire is not an array of at least 5
/// elements, "SearchMedia: invalid itemCount" for an item total that is not
/// a number.
void decode(VARIANT& wire, SearchMediaAnswer& answer);

/// The group into out (cleared first); its subgroups are handed over.
void encode(SearchMediaGroup&& group, VARIANT& out);
/// The group of row, read where it lies; its subgroups are not read (left
/// empty): a page's reader needs its own level only. The field is checked
/// only when fieldNeeded (otherwise a text there is read, anything else left
/// empty). Throws VekInvalidParameterException "SearchMedia: invalid group"
/// when row is no array of at least 5 elements, "SearchMedia: invalid
/// groupField", "... invalid groupValue", "... invalid groupTitle" for a slot
/// that holds no text, "... invalid groupItemCount" for a count that is no
/// number.
void decode(const VARIANT& row, bool fieldNeeded, SearchMediaGroup& group);

} // namespace kiv::contracts
