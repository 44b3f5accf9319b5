#pragma once
// Profile parameter lists for the stream proxy's profile and URL tests.

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <string>
#include <utility>
#include <vector>

using ProfilePairs = std::vector<std::pair<std::wstring, std::wstring>>;

/// A list of [name, text] pairs, as a player sends it.
inline void makeProfile(VARIANT& list, const ProfilePairs& pairs)
{
    VUtil::CreateArray(list, VT_VARIANT, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(list, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
}

/// The pairs of a list, in their order.
inline ProfilePairs readProfile(const VARIANT& list)
{
    ProfilePairs out;
    const LONG n = VUtil::GetArrayLengthEmpty(list);
    for (LONG i = 0; i < n; ++i) {
        std::wstring name, value;
        VUtil::GetPair(list, i, name, value);
        out.emplace_back(name, value);
    }
    return out;
}
