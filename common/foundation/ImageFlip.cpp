/*
 * Turns a packed image of three bytes per pixel upside down in place, swapping whole rows from
 * both ends inward.
 */
#include "kiv/foundation/ImageFlip.h"

#include <algorithm>
#include <cstddef>

void flipRgbImageVertically(uint8_t* buffer, int width, int height)
{
    if (!buffer || width < 1 || height < 2)
        return;
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    uint8_t* top = buffer;
    uint8_t* bottom = buffer + row * static_cast<std::size_t>(height - 1);
    // With an odd height the pointers meet on the middle row, which stays put.
    while (top < bottom) {
        std::swap_ranges(top, top + row, bottom);
        top += row;
        bottom -= row;
    }
}
