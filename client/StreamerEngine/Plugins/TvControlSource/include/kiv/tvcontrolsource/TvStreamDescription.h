#pragma once
// The output stream description of the TV input, from the media types its
// grabbers connected with: compressed MPEG-2 video with MPEG or AC-3 audio,
// or raw frames by subtype and PCM. Format blocks shorter than their record
// leave the fields they would give untouched.

#include "kiv/platform/capture/MediaType.h"
#include "kiv/streamer/StreamDescription.h"

#include <cstdint>

/// 10^7 / the frame time (integer division when integral); 0 for a frame
/// time of 0 or less.
double tvFrameRate(int64_t avgTimePerFrame, bool integral);

/// Fills the video part from video when it is a video type and the audio
/// part from audio when it is an audio type with a wave format.
void describeTvStreams(const kiv::capture::MediaType& video, const kiv::capture::MediaType& audio,
                       kiv::streamer::OutputStreamDescription* description);
