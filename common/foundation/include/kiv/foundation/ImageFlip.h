#pragma once
// Row order of packed 24-bit pictures.

#include <cstdint>

/// Swaps the rows of a 24-bit picture (width x 3 bytes each, no padding) top
/// to bottom in place. Nothing happens for a null buffer or a width or height
/// below 1.
void flipRgbImageVertically(uint8_t* buffer, int width, int height);
