#pragma once
// In-place edits of a relay buffer (NUL-terminated text in a fixed block):
// every replacement checks the room first and leaves the buffer untouched
// when the result would not fit, so a rewrite can never run past the block.

#include <cstddef>
#include <string>

namespace kiv::streamerproxy {

class RelayBuffer {
public:
    /// The first position of needle in [from, length) of data; -1 when none.
    static int find(const char* data, int length, const char* needle, int from = 0);
    /// Replaces the count bytes at position with replacement (replacementLength
    /// bytes), moving the tail and keeping the terminating NUL; false, with
    /// nothing changed, when the result and its NUL would exceed capacity.
    static bool replaceRange(char* data, int& length, int capacity, int position, int count, const char* replacement,
                             int replacementLength);
    /// The same with a NUL-terminated replacement.
    static bool replaceRange(char* data, int& length, int capacity, int position, int count, const char* replacement);
    /// Replaces the first occurrence of oldText (nothing when absent: true).
    static bool ReplaceText(char* data, int& length, int capacity, const char* oldText, const char* newText);
    /// Replaces from the first occurrence of prefix up to (not including) the
    /// next CR, or the end of the data (nothing when absent: true).
    static bool ReplaceHeaderLine(char* data, int& length, int capacity, const char* prefix, const char* line);
    /// A URL path segment: everything but letters, digits and "-_.~" as %XX.
    static std::string percentEncode(const std::string& text);
};

} // namespace kiv::streamerproxy
