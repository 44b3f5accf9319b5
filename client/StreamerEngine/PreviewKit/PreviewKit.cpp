#include "kiv/previewkit/PreviewKit.h"

#include "PreviewKitInternal.h"

#include <utility>

StreamFormat::StreamFormat() : width(0), height(0), audioChannels(0), audioMode(2), audioFormat(0), pixelFormat(1) {}

StreamFormat::StreamFormat(const StreamFormat& other) = default;

StreamFormat& StreamFormat::operator=(const StreamFormat& other) = default;

FullStreamFormat::FullStreamFormat() : hasVideo(false), frameRate(0), upright(0), hasAudio(false), sampleRate(0) {}

FullStreamFormat::FullStreamFormat(const FullStreamFormat& other) = default;

FullStreamFormat& FullStreamFormat::operator=(const FullStreamFormat& other) = default;

PreviewKit* PreviewKit::getInstance(Callback callback) { return new PreviewKitInternal(std::move(callback)); }
