/*
 * Compares two media types field by field, format block included, so types that differ in a single
 * format byte are unequal.
 */
#include "kiv/platform/capture/MediaType.h"

namespace kiv {
namespace capture {

bool MediaType::operator==(const MediaType& other) const
{
    return majorType == other.majorType && subtype == other.subtype && fixedSizeSamples == other.fixedSizeSamples &&
           temporalCompression == other.temporalCompression && sampleSize == other.sampleSize &&
           formatType == other.formatType && format == other.format;
}

} // namespace capture
} // namespace kiv
