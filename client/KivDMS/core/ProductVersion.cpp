/*
 * Reads dotted version text into three 16-bit numbers and orders two versions by them; the
 * installed product's version goes through the same parser.
 */
#include "kiv/dms/ProductVersion.h"

#include "kiv/foundation/ProductVersionSetting.h"
#include "kiv/foundation/Utf8.h"

#include <cstdlib>

ProductVersion ProductVersion::parse(const std::string& text)
{
    uint16_t parts[3] = {0, 0, 0};
    size_t from = 0;
    // Parts not given stay 0 and text after a third dot is ignored: "2.5" gives 2, 5, 0.
    for (int i = 0; i < 3 && from <= text.size(); ++i) {
        const size_t dot = text.find('.', from);
        const std::string part = text.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        parts[i] = static_cast<uint16_t>(std::strtoul(part.c_str(), nullptr, 10));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    ProductVersion version;
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
    return version;
}

// Numbers are compared, not text, so 1.10.0 comes after 1.9.5.
int ProductVersion::compare(const ProductVersion& other) const
{
    if (major != other.major) return major < other.major ? -1 : 1;
    if (minor != other.minor) return minor < other.minor ? -1 : 1;
    if (build != other.build) return build < other.build ? -1 : 1;
    return 0;
}

ProductVersion getProductVersion() { return ProductVersion::parse(wideToUtf8(installedProductVersion())); }
