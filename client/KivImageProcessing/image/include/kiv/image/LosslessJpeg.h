#pragma once
// Turns and flips of JPEG files done on the compressed blocks, so that the
// picture loses nothing: no decode, no second compression. The markers of
// the source (EXIF, ICC profile, comments) go along unchanged.

#include <cstddef>
#include <cstdint>
#include <vector>

class LosslessJpeg {
public:
    enum class Operation { Rotate90, Rotate180, Rotate270, FlipHorizontal, FlipVertical };

    /// The operation of a clockwise turn of angle degrees (any multiple of
    /// 90, negative ones too); false for other angles.
    static bool operationForAngle(double angle, Operation& operation);

    /// The transformed JPEG of data. False when data is no JPEG, states a
    /// size the image operations refuse, or has blocks at its right or
    /// bottom edge that are only partly filled where the operation moves
    /// them (an exact turn is not possible: the caller decides what to do).
    static bool transform(const uint8_t* data, std::size_t size, Operation operation, std::vector<uint8_t>& out);
};
