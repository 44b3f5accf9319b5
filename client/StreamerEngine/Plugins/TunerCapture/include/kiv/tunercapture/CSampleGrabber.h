#pragma once
// The filter that hands the samples of a capture graph to the plug-in. It
// passes every sample on unchanged, and on the way copies its data, merges
// samples without time stamps into the one before them, keeps reported
// start times from going back (+10, one microsecond, past the last one) and
// delivers each sample when the next time-stamped one arrives. Its input
// accepts the types of a list of ten entries.

#include "kiv/tunercapture/SampleGrabberCallBack.h"

#include "kiv/platform/capture/TransInPlaceFilter.h"

#include <mutex>

class PCondMutex;

class CSampleGrabber : public kiv::capture::TransInPlaceFilter {
public:
    static constexpr int kAcceptedTypes = 10;

    CSampleGrabber();
    ~CSampleGrabber() override;

    /// Sets entry index (0..9) and ends the list after it; a null type at
    /// index 0 accepts anything. E_INVALIDARG otherwise.
    HRESULT SetAcceptedMediaType(int16_t index, const kiv::capture::MediaType* type);
    /// The input's connection type; not connected: kNotConnected.
    HRESULT GetConnectedMediaType(kiv::capture::MediaType& out);
    /// The receiver (or none), the stream id passed with every sample, and the
    /// condition broadcast for every sample and type check (or none).
    HRESULT SetCallback(SampleGrabberCallBack* callback, int32_t streamId, PCondMutex* firstSample);
    /// Drops the held sample; times from now on are offset by startTime.
    void FlushBuffers(int64_t startTime);
    /// The accepted type at position 0..9 of the input pin's enumeration.
    HRESULT getInputMediaType(int position, kiv::capture::MediaType& out);

    void connected(kiv::capture::Pin& pin, const kiv::capture::MediaType& type) override;
    void endOfStream(kiv::capture::Pin& input) override;

protected:
    HRESULT checkInputType(const kiv::capture::MediaType& type) override;
    HRESULT transform(kiv::capture::MediaSample& sample) override;
    std::vector<kiv::capture::MediaType> inputTypes() const override;

private:
    void broadcastFirstSample();

    mutable std::mutex m_lock;
    kiv::capture::MediaType m_accepted[kAcceptedTypes];
    SampleGrabberCallBack* m_callback{nullptr};
    int32_t m_streamId{0};
    PCondMutex* m_firstSample{nullptr};
    std::vector<uint8_t> m_heldData;
    int64_t m_heldStart{0};
    int64_t m_heldEnd{0};
    bool m_heldSync{false};
    int64_t m_lastStart{0};
    int64_t m_timeOffset{0};
    bool m_formatChanged{false};
};
