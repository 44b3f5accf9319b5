#pragma once
// A widget's text argument: a null pointer stores the empty text.

#include <string>

namespace kiv::zumlet {

inline std::string zumletText(const char* text) { return text ? text : ""; }

/// A label (or title) and its URL.
struct ZumletLink {
    std::string label;
    std::string url;
};

} // namespace kiv::zumlet
