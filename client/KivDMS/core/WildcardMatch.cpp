/*
 * Tests whether the pieces of the pattern between its '*' occur in the subject in order and
 * without overlapping; neither end is anchored, so "b*d" matches "abcde" and an empty pattern
 * matches everything.
 */
#include "kiv/dms/WildcardMatch.h"

bool wildcardMatch(const std::string& pattern, const std::string& subject)
{
    size_t position = 0;
    size_t from = 0;
    for (;;) {
        const size_t star = pattern.find('*', from);
        const std::string piece = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        if (!piece.empty()) {
            const size_t at = subject.find(piece, position);
            if (at == std::string::npos) return false;
            // Taking the earliest hit leaves the most text for later pieces. "aa*aa" needs four
            // letters, as the second search starts behind the first hit.
            position = at + piece.size();
        }
        if (star == std::string::npos) return true;
        from = star + 1;
    }
}
