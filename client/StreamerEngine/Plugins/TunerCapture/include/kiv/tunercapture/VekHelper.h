#pragma once
// The capture plug-in's own bus satellite, "TunerCapture<pid><tick>", one per
// plug-in object. It offers StartTVScan, StopTVScan and SetTunerInputSource
// to the setup wizard (answering 1 until the plug-in sets its handler) and
// carries the plug-in's requests: scan progress and results to "all",
// capture devices as media of "KivMediaV2", set-top-box channel changes.
// Every request goes through sendRequest, which turns the reply into one
// integer and never throws.

#include "kiv/tunercapture/VekScanHandler.h"
#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <string>
#include <vector>

/// One channel found by a scan, as TVScanResult reports it.
struct ScanChannelEntry {
    std::wstring name;
    std::wstring path;
    int signalQuality{0};
    std::wstring channelNumber;
};

class VekHelper : public VekSatellite {
public:
    /// Names the satellite and connects it to the local directory; a failure
    /// is logged and leaves it unconnected (its requests then fail).
    VekHelper();
    ~VekHelper() override;

    /// The plug-in's handler of the scan services (not owned).
    void setScanHandler(VekScanHandler* handler) { m_handler.store(handler); }
    /// The name it connected under.
    const std::wstring& name() const { return m_name; }

    /// The request's own failure, the service's return code (element 0 of
    /// the return codes) or -1 when that cannot be read; non-zero results are
    /// logged. output belongs to the caller.
    int sendRequest(const wchar_t* target, const wchar_t* service, const VARIANT& input, VARIANT* output, int flags);

    int TVScanCallback(int index, int total, const std::wstring& name, const std::wstring& path, int signalQuality);
    /// [0] the device URL, [1] the channels, and [2] only for a scan that
    /// could not run: why.
    int TVScanResult(const std::wstring& deviceUrl, const std::vector<ScanChannelEntry>& channels,
                     const std::wstring& failure = std::wstring());

protected:
    void DeclareServices() override;

private:
    int onStartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onStopTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int onSetTunerInputSource(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    std::wstring m_name;
    std::atomic<VekScanHandler*> m_handler{nullptr};
};
