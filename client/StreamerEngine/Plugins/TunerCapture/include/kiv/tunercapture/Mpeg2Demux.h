#pragma once
// The MPEG-2 demultiplexer behind a card that delivers a program stream,
// with its "MpegVideo" (stream 0xE0) and "MpegAudio" (stream 0xC0) outputs
// of fixed media types.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/StreamDemultiplexer.h"

class Mpeg2Demux {
public:
    Mpeg2Demux() = default;

    /// Creates the filter once; a second call keeps it and returns 0.
    HRESULT create(void* context, int value);
    kiv::capture::BaseFilter* getFilter() const { return m_filter.get(); }
    kiv::capture::FilterRef filterRef() const { return m_filter; }
    HRESULT ConfigureMPEG2Demux(kiv::capture::BaseFilter* filter);
    HRESULT CreateVideoPin(kiv::capture::StreamDemultiplexer* demux);
    HRESULT CreateAudioPin(kiv::capture::StreamDemultiplexer* demux);

    static kiv::capture::MediaType videoType();
    static kiv::capture::MediaType audioType();

private:
    void* m_context{nullptr};
    int m_value{0};
    kiv::capture::FilterRef m_filter;
};
