#include "kiv/foundation/ImageFit.h"

#include <algorithm>
#include <cstdint>

ImageSize fitWithinBox(ImageSize source, int width, int height)
{
    if (source.width < 1 || source.height < 1 || width < 1 || height < 1)
        return {width, height};
    if (source.width <= width && source.height <= height)
        return source;
    const int64_t w = source.width, h = source.height;
    // The narrower of the two ratios bounds the picture; compared crosswise
    // so that no rounding of a quotient can pick the other side.
    if (static_cast<int64_t>(width) * h <= static_cast<int64_t>(height) * w)
        return {width, static_cast<int>(std::max<int64_t>(1, h * width / w))};
    return {static_cast<int>(std::max<int64_t>(1, w * height / h)), height};
}

ImageSize uprightSize(ImageSize stored, int orientation)
{
    if (orientation >= 5 && orientation <= 8) return {stored.height, stored.width};
    return stored;
}
