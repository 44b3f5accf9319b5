#pragma once
// The receiver of a channel scan's progress and result (the capture
// plug-in, which sends them on the bus as TVScanCallback and TVScanResult).
// Called on the scan thread.

#include "kiv/tunercapture/VekHelper.h"

#include <string>
#include <vector>

class ScanResultsHandler {
public:
    virtual ~ScanResultsHandler() = default;
    virtual void scanProgress(int index, int total, std::wstring name, std::wstring path, int signalQuality) = 0;
    virtual void scanResult(std::wstring deviceUrl, std::vector<ScanChannelEntry> channels) = 0;
    /// A scan that could not run (no frequency plan, say) ends here with its
    /// reason instead of a result; a receiver that knows no reasons gets an
    /// empty result.
    virtual void scanFailed(std::wstring deviceUrl, std::wstring reason) { scanResult(deviceUrl, {}); }
    virtual void TVScanResolutionChangeBegin() {}
    virtual void TVScanResolutionChangeEnd() {}
};
