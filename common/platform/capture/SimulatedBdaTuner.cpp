/*
 * Simulates a digital tuner whose tune request selects a transport stream file. A request is
 * checked, stored and turned into the channel file; the next run then starts a watcher thread that
 * reads tables from that file and reports events to the sink. m_tuneLock guards the request, the
 * sink and the flag that links tuning to running.
 */
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/PsiSectionReader.h"

#include <chrono>

namespace kiv {
namespace capture {

SimulatedBdaTuner::SimulatedBdaTuner(std::wstring name, std::string folder)
    : ChannelSourceFilter(std::move(name), Kind::TransportStream), m_folder(std::move(folder))
{
}

// A std::thread destroyed while still joinable ends the process, so the watcher is joined first.
SimulatedBdaTuner::~SimulatedBdaTuner() { joinWatcher(); }

HRESULT SimulatedBdaTuner::putTuneRequest(const TuneRequest& request)
{
    if (!TuningSpace::find(request.space))
        return E_INVALIDARG;
    // Both checks come before any change, so a refused request leaves the previous tuning in
    // force.
    const std::string name = channelFileName(request);
    if (name.empty())
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> hold(m_tuneLock);
        m_request = request;
        m_tunedSinceRun = true;
    }
    setChannelFile(m_folder + "/" + name);
    return S_OK;
}

TuneRequest SimulatedBdaTuner::tuneRequest() const
{
    std::lock_guard<std::mutex> hold(m_tuneLock);
    return m_request;
}

SignalStatistics SimulatedBdaTuner::signalStatistics() const
{
    SignalStatistics stats;
    const std::string file = channelFile();
    if (!file.empty() && PsiSectionReader(file).isTransportStream()) {
        stats.locked = stats.present = true;
        stats.strength = stats.quality = 100;
    }
    return stats;
}

void SimulatedBdaTuner::setEventSink(EventSink sink)
{
    std::lock_guard<std::mutex> hold(m_tuneLock);
    m_events = std::move(sink);
}

HRESULT SimulatedBdaTuner::run()
{
    // The old watcher must be joined before m_watcher is assigned again, since assigning over a
    // joinable std::thread terminates the process.
    joinWatcher();
    bool tuned = false;
    {
        std::lock_guard<std::mutex> hold(m_tuneLock);
        tuned = m_tunedSinceRun;
        // Clearing the flag means a second run without a new tune request starts no watcher.
        m_tunedSinceRun = false;
    }
    if (tuned) {
        m_stopWatcher = false;
        // The file name is captured by value, so this watcher stays with the channel it was
        // started for.
        m_watcher = std::thread([this, file = channelFile()] {
            std::vector<uint8_t> pat;
            if (FAILED(PsiSectionReader(file).getSection(0x0000, 0x00, 2000, pat)) || m_stopWatcher)
                return;
            EventSink sink;
            {
                // The sink is copied so that it is called without the lock. It runs on the watcher
                // thread and must not call run or stop, which would join that thread from itself.
                std::lock_guard<std::mutex> hold(m_tuneLock);
                sink = m_events;
            }
            if (!sink)
                return;
            sink(L"ServiceChanged");
            // A channel that carries the present and following events of its
            // services has its programme guide too.
            std::vector<uint8_t> events;
            if (SUCCEEDED(PsiSectionReader(file).getSection(kEitPid, kEitPresentFollowing, 2000, events)) &&
                !m_stopWatcher)
                sink(L"GuideDataAcquired");
        });
    }
    return ChannelSourceFilter::run();
}

HRESULT SimulatedBdaTuner::stop()
{
    // Set before the join, so a watcher still reading ends without sending further events.
    m_stopWatcher = true;
    joinWatcher();
    return ChannelSourceFilter::stop();
}

void SimulatedBdaTuner::joinWatcher()
{
    if (m_watcher.joinable())
        m_watcher.join();
}

} // namespace capture
} // namespace kiv
