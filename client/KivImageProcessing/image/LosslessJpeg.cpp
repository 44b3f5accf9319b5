/*
 * Rotates or flips a JPEG through turbojpeg without decoding it to pixels, so no quality is lost.
 * operationForAngle turns an angle into an operation, and transform applies it to the bytes in
 * memory.
 */
#include "kiv/image/LosslessJpeg.h"
#include "kiv/image/ImageLimits.h"

#include <turbojpeg.h>

#include <climits>
#include <cmath>

namespace {

struct Handle {
    tjhandle h{tjInitTransform()};
    ~Handle()
    {
        if (h) tjDestroy(h);
    }
};

// Holds memory that turbojpeg allocated, which must go back through tjFree.
struct Buffer {
    unsigned char* bytes{nullptr};
    ~Buffer() { tjFree(bytes); }
};

int tjOperation(LosslessJpeg::Operation operation)
{
    switch (operation) {
    case LosslessJpeg::Operation::Rotate90: return TJXOP_ROT90;
    case LosslessJpeg::Operation::Rotate180: return TJXOP_ROT180;
    case LosslessJpeg::Operation::Rotate270: return TJXOP_ROT270;
    case LosslessJpeg::Operation::FlipHorizontal: return TJXOP_HFLIP;
    case LosslessJpeg::Operation::FlipVertical: return TJXOP_VFLIP;
    }
    return TJXOP_NONE;
}

} // namespace

// Angles are brought into 0 to 360 first: -90 becomes 270 and 450 becomes 90. Only exact quarter
// turns match; for 0, 45 or a value that is not finite the result is false and operation stays
// unchanged.
bool LosslessJpeg::operationForAngle(double angle, Operation& operation)
{
    if (!std::isfinite(angle)) return false;
    double turn = std::fmod(angle, 360.0);
    if (turn < 0) turn += 360.0;
    if (turn == 90.0) operation = Operation::Rotate90;
    else if (turn == 180.0) operation = Operation::Rotate180;
    else if (turn == 270.0) operation = Operation::Rotate270;
    else return false;
    return true;
}

// On failure out is left empty. A width of 100 with blocks of 16 leaves 4 pixels over, so a
// horizontal flip is refused.
bool LosslessJpeg::transform(const uint8_t* data, std::size_t size, Operation operation, std::vector<uint8_t>& out)
{
    out.clear();
    if (!data || size == 0 || size > ULONG_MAX) return false;
    Handle handle;
    if (!handle.h) return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* bytes = const_cast<unsigned char*>(data);
    // The header alone gives the dimensions, so an oversized picture is turned away before the
    // transform allocates for it.
    if (tjDecompressHeader3(handle.h, bytes, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        !kiv::image::sizeAllowed(width, height))
        return false;
    tjtransform step{};
    step.op = tjOperation(operation);
    // Partly filled edge blocks cannot be moved exactly: refused here rather
    // than left in place (a smeared edge) or cut off (lost pixels).
    step.options = TJXOPT_PERFECT;
    // Starts as null with length 0, which lets turbojpeg allocate the output itself.
    Buffer result;
    unsigned long length = 0;
    if (tjTransform(handle.h, bytes, static_cast<unsigned long>(size), 1, &result.bytes, &length, &step, 0) != 0 ||
        !result.bytes || length == 0)
        return false;
    out.assign(result.bytes, result.bytes + length);
    return true;
}
