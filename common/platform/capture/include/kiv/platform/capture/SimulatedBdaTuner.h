#pragma once
// A simulated digital tuner: a transport stream channel source whose tune
// requests pick a file of its folder (TuningSpace.h). The signal is locked
// and present when that file exists and is a transport stream. When the graph
// runs after a tune and the new channel's PAT arrives, the event sink hears
// "ServiceChanged", then "GuideDataAcquired" when the channel carries the
// present and following events of its services.

#include "kiv/platform/capture/ChannelSourceFilter.h"
#include "kiv/platform/capture/TuningSpace.h"

#include <functional>
#include <thread>

namespace kiv {
namespace capture {

struct SignalStatistics {
    bool locked{false};
    bool present{false};
    int32_t strength{0}; ///< 0..100
    int32_t quality{0};  ///< 0..100
};

class SimulatedBdaTuner : public ChannelSourceFilter {
public:
    using EventSink = std::function<void(const std::wstring& event)>;
    /// Where a channel carries its programme guide, and its present and
    /// following table.
    static constexpr uint16_t kEitPid = 0x0012;
    static constexpr uint8_t kEitPresentFollowing = 0x4E;

    SimulatedBdaTuner(std::wstring name, std::string folder);
    ~SimulatedBdaTuner() override;

    /// Tunes; E_INVALIDARG for an unknown space or a request without its
    /// locator. A channel without a file tunes too, without a signal.
    HRESULT putTuneRequest(const TuneRequest& request);
    /// The request tuned last (an empty space before the first).
    TuneRequest tuneRequest() const;
    SignalStatistics signalStatistics() const;
    void setEventSink(EventSink sink);

    HRESULT run() override;
    HRESULT stop() override;

private:
    void joinWatcher();

    const std::string m_folder;
    mutable std::mutex m_tuneLock;
    TuneRequest m_request;
    bool m_tunedSinceRun{false};
    EventSink m_events;
    std::thread m_watcher;
    std::atomic<bool> m_stopWatcher{false};
};

} // namespace capture
} // namespace kiv
