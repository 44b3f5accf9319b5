#include "kiv/streamerclient/CropSettings.h"

#include "kiv/streamerclient/CLocaleNumbers.h"

#include "kiv/streamer/StreamDescription.h"

#include <cmath>

namespace kiv::streamerclient {

namespace {

// Rounded half away from zero; even values stay, a positive odd one is lowered.
int32_t evenHalf(double value)
{
    int32_t half = CLocaleNumbers::truncToInt(std::round(value * 0.5));
    if (half > 0 && half % 2 != 0)
        --half;
    return half;
}

} // namespace

bool CropSettings::compute(kiv::streamer::OutputStreamDescription* output, kiv::streamer::InputStreamDescription* input)
{
    if (cropMode == 0 || cropMode == 3) {
        cropTop = cropBottom = cropLeft = cropRight = 0;
        return true;
    }
    if (cropMode != 1 && cropMode != 2)
        return true;
    const int32_t inW = input->getVideoDescription()->getWidth();
    const int32_t inH = input->getVideoDescription()->getHeight();
    const int32_t W = output->getVideoDescription()->getWidth();
    const int32_t H = output->getVideoDescription()->getHeight();
    // Without a picture size on both sides, or a ratio to reach, there is
    // nothing to crop: a/0 would be cast to pixels.
    if (inW <= 0 || inH <= 0 || W <= 0 || H <= 0 || !std::isfinite(targetAspect) || targetAspect <= 0.0) {
        cropTop = cropBottom = cropLeft = cropRight = 0;
        return false;
    }
    const double a = static_cast<double>(inW) / static_cast<double>(inH);
    if (a == targetAspect) {
        cropTop = cropBottom = cropLeft = cropRight = 0;
        return true;
    }
    if ((cropMode == 2 && a < targetAspect) || (cropMode == 1 && a > targetAspect)) {
        const int32_t w = CLocaleNumbers::truncToInt(std::round(a * H));
        cropLeft = evenHalf(W - a * H);
        cropRight = CLocaleNumbers::truncToInt(static_cast<double>(W) - cropLeft - w);
    } else {
        const int32_t h = CLocaleNumbers::truncToInt(std::round(W / a));
        cropTop = evenHalf(H - W / a);
        cropBottom = CLocaleNumbers::truncToInt(static_cast<double>(H) - cropTop - h);
    }
    return true;
}

} // namespace kiv::streamerclient
