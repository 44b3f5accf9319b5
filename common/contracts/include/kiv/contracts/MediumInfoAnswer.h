#pragma once
// The media library's "GetMediumInfoFromId" answer, read in one place for
// the streaming service, the stream proxy and the statistics: element 0 of
// the out-parameters is the medium's description, an array of name/value
// pairs in which a name may stand more than once.

#include "kiv/platform/OleAuto.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class MediumInfoAnswer {
public:
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

    /// The pairs of result (a request's out-parameters); throws
    /// VekInvalidParameterException when result holds no pair list.
    static MediumInfoAnswer read(const VARIANT& result);

    /// The pairs of list, the pair array itself, up to the first that is not
    /// well formed (not an array of two, or a name or value that is not a
    /// text): its callers keep what was read before it, and check() reports
    /// it. An empty element (VT_EMPTY) is passed over, a text that is
    /// VT_EMPTY is empty. Throws VekInvalidParameterException when list is
    /// not an array.
    static MediumInfoAnswer fromPairs(const VARIANT& list);

    /// The pairs read, in the library's order.
    const Pairs& pairs() const { return m_pairs; }

    /// The value of the first pair read that is named name, compared without
    /// case; nothing when none is.
    std::optional<std::wstring> find(const std::wstring& name) const;

    /// Throws VekInvalidParameterException when a pair was not well formed.
    void check() const;

private:
    Pairs m_pairs;
    /// Whether the reading stopped early, and why.
    bool m_stopped{false};
    std::wstring m_error;
};
