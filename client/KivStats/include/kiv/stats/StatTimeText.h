#pragma once
// Start times as the statistics file stores them: "YYYY/MM/DD hh:mm:ss" of
// the sender's clock, no time zone applied, so text order is time order.

#include <cstdint>
#include <optional>
#include <string>

/// Seconds since 1970 as the stored text.
std::wstring statTimeText(int64_t seconds);
/// The stored text back to seconds; nothing when it is not of that form.
std::optional<int64_t> statTimeFromText(const std::wstring& text);
