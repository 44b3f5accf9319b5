#pragma once
// One top list of a user's profile: names with their total seconds and
// average bit rate, most watched first.

#include <cstdint>
#include <string>
#include <vector>

class StatTopList {
public:
    /// The default size and the largest a request may ask for.
    static constexpr int32_t kDefaultSize = 20;
    static constexpr int32_t kMaxSize = 10000;

    /// Room for capacity entries: below 1 gives the default, above the
    /// largest size the largest.
    explicit StatTopList(int32_t capacity);

    /// Appends an entry; false (nothing kept) when the list is full.
    bool add(const std::wstring& name, int64_t duration, int64_t bitrate);
    bool full() const { return count >= static_cast<int64_t>(capacity); }
    /// Forgets the entries.
    void clear() { count = 0; }

    const int32_t capacity;
    int64_t count{0};
    std::vector<std::wstring> names;
    std::vector<int64_t> durations;
    std::vector<int64_t> bitrates;
};
