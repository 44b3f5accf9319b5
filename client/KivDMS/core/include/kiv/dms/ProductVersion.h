#pragma once
// The program version as major.minor.build, as the installation records it.

#include <cstdint>
#include <string>

struct ProductVersion {
    uint16_t major{0};
    uint16_t minor{0};
    uint16_t build{0};

    /// Parts separated by "." read as decimal numbers; a missing part is 0.
    static ProductVersion parse(const std::string& text);
    /// Negative, 0 or positive as this is lower than, equal to or higher than
    /// other (major, then minor, then build).
    int compare(const ProductVersion& other) const;
};

/// The string value "Version" under "Software\Dorvane\Kiv", parsed; throws
/// std::runtime_error "Kiv version unknown" when it cannot be read.
ProductVersion getProductVersion();
