#pragma once
// The grabber sink of the TV playback graph: the capture plug-in's sink,
// attached behind the time-shift buffer's source filter.

#include "kiv/tunercapture/GrabberSink.h"

#include <vector>

class TVCtlGrabberSink : public GrabberSink {
public:
    TVCtlGrabberSink(SampleGrabberCallBack* audioCallback, SampleGrabberCallBack* videoCallback);
    ~TVCtlGrabberSink() override;

    /// The compressed video types of the buffer: MPEG-2 video.
    static std::vector<kiv::capture::MediaType> setMpgVideoMediaType();
    /// The compressed audio types of the buffer: AC-3, MPEG-1 audio and its payload.
    static std::vector<kiv::capture::MediaType> setMpgAudioMediaType();
};
