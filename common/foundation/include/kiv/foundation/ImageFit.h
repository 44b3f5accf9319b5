#pragma once
// The size a picture is sent at for a requested box. The image service
// scales to it and the media server's listing announces it, so both work it
// out here, in whole numbers, and always agree.

/// A width and height in pixels.
struct ImageSize {
    int width{0};
    int height{0};
};

/// The source's size fitted within width x height with its aspect ratio
/// kept and never larger than the source: a picture smaller than the box
/// keeps its own size. A side that would shrink to nothing keeps one pixel.
/// A source or box with a side below 1 gives the box unchanged.
ImageSize fitWithinBox(ImageSize source, int width, int height);

/// The size a photo is seen at: the stored size, with the sides swapped for
/// EXIF Orientation 5 to 8 (a quarter turn). The library keeps the stored
/// size and the orientation; every picture made from the photo is upright.
ImageSize uprightSize(ImageSize stored, int orientation);
