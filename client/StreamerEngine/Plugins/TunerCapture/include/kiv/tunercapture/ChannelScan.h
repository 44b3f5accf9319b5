#pragma once
// Finds the channels a tuner receives, on a thread of its own: analog tuners
// by channel number (1..300), digital tuners by the lines of a frequency file
// of the installation, each locked multiplex read for its services. Every
// step and the final list go to the results handler; a stopped scan still
// sends its final progress and its result. Each start reports only what that
// scan found.
//
// Frequency file: the installation's file of the country (in InstallDir's
// bin/, else InstallDir itself; a plan that cannot be read ends the scan
// with scanFailed)
// (Software\Dorvane\Kiv\KivTV "CountryCode", 1 when unset), one channel text
// per line in the form the tune request takes.

#include "kiv/tunercapture/ScanResultsHandler.h"
#include "kiv/tunercapture/TuneRequest.h"

#include "kiv/foundation/PThread.h"
#include "kiv/platform/capture/FilterGraph.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ChannelScan {
public:
    using ChannelEntry = ScanChannelEntry;
    static constexpr int kMaxAnalogChannel = 300;

    ChannelScan() = default;
    /// Stops the scan and waits for its thread.
    ~ChannelScan();
    ChannelScan(const ChannelScan&) = delete;
    ChannelScan& operator=(const ChannelScan&) = delete;

    void setScanRequest(const std::wstring& deviceUrl, ScanResultsHandler* handler);
    /// 0 when a scan thread was started, 1 while one still runs. The graph
    /// and the tune request must outlive the scan.
    int startScanChannels(const std::wstring& mediumType, kiv::capture::FilterGraph* graph, TuneRequest* tuneRequest);
    /// Asks the scan to stop after the step in progress; 0.
    int stopScan();
    /// Waits for the scan thread to end (for owners that tear the graph down).
    void join();
    bool isScanning() const { return m_running; }

    HRESULT setTVChannel(const std::wstring& channel, TuneRequest* tuneRequest);
    /// The lines of the country's frequency file; non-zero when it cannot be opened.
    int readOTADigitalFrequencies(std::vector<std::wstring>& lines);
    /// The frequency file of the country code; always 0.
    static int getFrequencyFileName(std::wstring& name);
    /// The file name for a country code.
    static std::wstring frequencyFileFor(int countryCode);

private:
    int scanThread(PThreadArg);
    int scanAnalogChannels(TuneRequest* tuneRequest);
    int scanDigitalChannels(kiv::capture::FilterGraph* graph, TuneRequest* tuneRequest);
    void scanMultiplex(int frequency, int recorded, const std::wstring& line, const kiv::capture::FilterRef& sections,
                       const kiv::capture::FilterRef& information, TuneRequest* tuneRequest,
                       std::vector<std::wstring>& services);

    ScanResultsHandler* m_handler{nullptr};
    std::wstring m_mediumType;
    std::wstring m_deviceUrl;
    std::vector<ChannelEntry> m_foundChannels;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::mutex m_startLock;
    std::unique_ptr<PThread> m_thread;
    // What the running thread scans with.
    std::wstring m_threadMediumType;
    kiv::capture::FilterGraph* m_graph{nullptr};
    TuneRequest* m_tuneRequest{nullptr};
};
