#pragma once
// The TV engine of the TV control input: it drives the video control to
// build a graph from one tuner (the control's active input), an encoder
// feature for analog TV and the stream buffer sink, so that the live
// programme goes into the time-shift buffer the plug-in plays back. It
// records the buffer into files, and it is a bus satellite of its own that
// starts and stops channel scans on the running graph and picks the tuner's
// input source; scan progress and results go to every satellite.
//
// One recursive device lock serialises the plug-in's graph operations with
// the bus handlers (which use the tune request and the graph that
// stopTimeShift deletes and startTimeShift replaces). The scan callbacks
// never take it: stopTimeShift, a channel change and a new input source
// stop a running scan and wait for its thread while holding it, since the
// scan tunes through the same tune request.

#include "kiv/tunercapture/ChannelScan.h"
#include "kiv/tunercapture/ScanResultsHandler.h"
#include "kiv/tunercapture/TuneRequest.h"
#include "kiv/tvcontrolsource/FormatChangeHandler.h"

#include "kiv/platform/capture/ContentRecorder.h"
#include "kiv/platform/capture/StreamBufferSink.h"
#include "kiv/platform/capture/VideoControl.h"
#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTVCtl : public VekSatellite, public ScanResultsHandler {
public:
    /// The registry key (under HKCU) handed to the stream buffer for its settings.
    static constexpr const wchar_t* kStreamBufferKey = L"Software\\Dorvane\\Kiv\\TvControlSource\\StreamBuffer";
    /// At most this many encoder keys are remembered by GetEncoderPosition.
    static constexpr int kMaxEncoderKeys = 64;

    CTVCtl(std::wstring mediumType, std::wstring tunerUrl, FormatChangeHandler* handler);
    ~CTVCtl() override;

    HRESULT startTimeShift(std::wstring channel, std::wstring* sinkName, HRESULT* tuneResult);
    HRESULT setTVChannel(std::wstring channel);
    HRESULT runTVControl();
    HRESULT stopTVControl();
    /// 0 started, 1 when the recorder is busy or there is no sink.
    HRESULT CreateRecording(std::wstring file);
    /// 1 when the recorder is free afterwards, 0 while one runs (not forced).
    int checkReleasedRecording(bool force);
    /// checkReleasedRecording(true); 1.
    int stopRecording();
    /// Always 0.
    HRESULT stopTimeShift();

    HRESULT AddEncoder(bool matchTunersEncoder);
    HRESULT GetEncoderPosition(int tunerIndex, int* position);
    bool getTunerDevicePath(int tunerIndex, std::wstring& path);
    bool isTVTunerSupported(const std::wstring& devicePath);
    /// A device path in lower case, cut before its last '#' unless that is the first character.
    static std::wstring devicePathKey(const std::wstring& path);

    // ScanResultsHandler, on the scanner's thread.
    void scanProgress(int index, int total, std::wstring name, std::wstring path, int signalQuality) override;
    void scanResult(std::wstring deviceUrl, std::vector<ScanChannelEntry> channels) override;

    const std::wstring& sinkName() const { return m_sinkName; }
    const std::wstring& satelliteName() const { return m_satelliteName; }
    /// The control, for inspection; null when it could not be made.
    kiv::capture::VideoControl* videoControl() const { return m_TVControl.get(); }
    /// The current tune request, or null.
    TuneRequest* tuneRequest() const { return pTuneRequest.get(); }

protected:
    void DeclareServices() override;

private:
    HRESULT activateDevice();
    HRESULT activateOutput();
    HRESULT deActivateOutput();
    HRESULT removeEncoder();
    HRESULT RunWithFilterGraph();
    HRESULT StopWithFilterGraph();
    HRESULT runFilterGraphFallback();
    /// Stops a running scan and waits for its thread.
    void endScan();
    /// The control's graph: E_FAIL without a control or graph.
    HRESULT graph(kiv::capture::FilterGraph** out);

    int VekStartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int VekStopTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int VekTuneTVChannel(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    std::unique_ptr<kiv::capture::VideoControl> m_TVControl;
    bool m_haveInput{false};
    kiv::capture::VideoControlItem m_inputDevice;
    std::shared_ptr<kiv::capture::StreamBufferSink> m_sbeSink;
    std::shared_ptr<kiv::capture::ContentRecorder> m_recorder;
    std::wstring m_sinkName;
    std::wstring m_mediumType;
    int m_deviceIndex{0};
    std::unique_ptr<TuneRequest> pTuneRequest;
    std::wstring m_satelliteName;
    std::wstring m_tunerUrl;
    FormatChangeHandler* m_formatChangeHandler{nullptr};
    std::recursive_mutex m_deviceLock;
    std::atomic<int> m_lastScanResult{0};
    // Declared last, so destroyed first: it waits for the scan thread, which
    // calls back into this object.
    ChannelScan m_channelScan;
};
