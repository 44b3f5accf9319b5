#pragma once
// The end of a capture graph: an audio and a video grabber, each followed by
// a null renderer, attached behind named pins, whole filters or a
// demultiplexer; the graph is run once until samples flow and the grabbers
// rebuilt behind the filters that fed them, so the source settles on its real
// formats first. Callbacks stay cleared while the graph is rearranged.

#include "kiv/tunercapture/CSampleGrabber.h"
#include "kiv/tunercapture/SampleGrabberCallBack.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/capture/CaptureGraphBuilder.h"

#include <memory>

class GrabberSink {
public:
    /// How long startNStop waits for the first sample, and then lets it run.
    static constexpr int kFirstSampleTimeoutMs = 5000;
    static constexpr int kSettleMs = 300;
    /// startNStop's wait for the first sample: kFirstSampleTimeoutMs unless
    /// a test of a card without samples sets a shorter one.
    int firstSampleTimeoutMs{kFirstSampleTimeoutMs};

    GrabberSink(SampleGrabberCallBack* audioCallback, SampleGrabberCallBack* videoCallback);
    virtual ~GrabberSink();
    GrabberSink(const GrabberSink&) = delete;
    GrabberSink& operator=(const GrabberSink&) = delete;

    HRESULT addGrabber(kiv::capture::CaptureGraphBuilder* builder, kiv::capture::BaseFilter* videoSource,
                       kiv::capture::BaseFilter* audioSource, const std::wstring& audioPin,
                       const std::wstring& videoPin, bool raw, bool runUntilFirstSample);
    HRESULT addBDAGrabber(kiv::capture::CaptureGraphBuilder* builder, kiv::capture::BaseFilter* demux, bool raw);
    HRESULT startNStop(kiv::capture::CaptureGraphBuilder* builder, bool raw);
    void getAudioMediaType(kiv::capture::MediaType& out);
    void getVideoMediaType(kiv::capture::MediaType& out);
    void resetGrabbers(int64_t startTime);
    /// Attaches the grabbers behind a source filter already in the graph: its
    /// free stream pin, else its free video pin (tagged content through a tag
    /// remover per pin), and its audio; raw rebuilds them with startNStop.
    HRESULT addGrabber(kiv::capture::CaptureGraphBuilder* builder, kiv::capture::BaseFilter* source, bool raw);
    /// Puts a tag remover behind every free tagged output of source and wires
    /// it to the grabber and renderer of its kind; the first failing step is
    /// returned and what was added stays in the graph.
    HRESULT connectThroughDecrypter(kiv::capture::FilterGraph* graph, kiv::capture::BaseFilter* source);

    CSampleGrabber* videoGrabber() const { return m_videoGrabber.get(); }
    CSampleGrabber* audioGrabber() const { return m_audioGrabber.get(); }

protected:
    HRESULT addFilters(kiv::capture::FilterGraph* graph, bool raw);
    HRESULT addGrabberFilters(kiv::capture::FilterGraph* graph);
    HRESULT addRendererFilters(kiv::capture::FilterGraph* graph);
    HRESULT renderGrabbers(kiv::capture::CaptureGraphBuilder* builder, kiv::capture::BaseFilter* videoSource,
                           kiv::capture::BaseFilter* audioSource, const std::wstring& audioPin,
                           const std::wstring& videoPin);
    void removeGrabbers(kiv::capture::FilterGraph* graph);
    void setRawVideoMediaType();
    void setRawAudioMediaType();

private:
    HRESULT setCallbacks();
    void clearCallbacks();
    void refreshMediaTypes();

    std::shared_ptr<CSampleGrabber> m_videoGrabber;
    std::shared_ptr<CSampleGrabber> m_audioGrabber;
    PCondMutex m_firstSample;
    SampleGrabberCallBack* m_audioCallback;
    SampleGrabberCallBack* m_videoCallback;
    kiv::capture::FilterRef m_nullVideoRenderer;
    kiv::capture::FilterRef m_nullAudioRenderer;
    kiv::capture::MediaType m_audioType;
    kiv::capture::MediaType m_videoType;
};

/// The sink the plug-in creates.
class PredefinedGrabberSink : public GrabberSink {
public:
    using GrabberSink::GrabberSink;
};
