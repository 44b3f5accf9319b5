/*
 * Keeps a bounded list in three parallel vectors that share one index.
 */
#include "kiv/stats/StatTopList.h"

namespace {

int32_t boundedSize(int32_t requested)
{
    if (requested < 1)
        return StatTopList::kDefaultSize;
    return requested > StatTopList::kMaxSize ? StatTopList::kMaxSize : requested;
}

} // namespace

// capacity is declared before the vectors, so it is already bounded when it sizes them.
StatTopList::StatTopList(int32_t requested)
    : capacity(boundedSize(requested)), names(capacity), durations(capacity), bitrates(capacity)
{
}

bool StatTopList::add(const std::wstring& name, int64_t duration, int64_t bitrate)
{
    // count is the next free index, so it must stay below capacity.
    if (full())
        return false;
    names[count] = name;
    durations[count] = duration;
    bitrates[count] = bitrate;
    ++count;
    return true;
}
