#pragma once
// The largest images the operations make: sizes come from bus callers and
// from the headers of outside files, and are checked before any allocation.

#include <cstdint>

namespace kiv::image {

/// Decoded, scaled and combined images: at most 100 megapixels.
constexpr int64_t kMaxPixels = 100LL * 1000 * 1000;
/// Text images: at most 4096 x 4096.
constexpr int kMaxTextSide = 4096;

/// width x height is a size the operations may allocate.
inline bool sizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width * height <= kMaxPixels;
}

} // namespace kiv::image
