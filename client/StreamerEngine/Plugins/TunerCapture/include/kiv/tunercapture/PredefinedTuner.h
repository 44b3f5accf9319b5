#pragma once
// The capture device of a tuner card, a digital tuner or a webcam, built from
// its device definition: the filters of the definition's roles are found
// among the system's devices (or the filters registered on their own), added
// to the graph and connected as listed; the card's tune request is made; a
// demultiplexer goes behind an MPEG-2 output, and the grabber sink ends the
// graph. closeDevice takes it all apart again.

#include "kiv/tunercapture/Device.h"
#include "kiv/tunercapture/DeviceDefinitionParser.h"
#include "kiv/tunercapture/GrabberSink.h"
#include "kiv/tunercapture/Mpeg2Demux.h"
#include "kiv/tunercapture/TuneRequest.h"

#include "kiv/platform/capture/Guid.h"

#include <memory>
#include <string>

class VekHelper;

class PredefinedTuner : public Device {
public:
    /// Result of buildTunerStreamGraph for a device without a definition.
    static constexpr HRESULT kNoDefinition = -3;

    /// bus (not owned) may be null; callback receives both grabbers' samples.
    PredefinedTuner(VekHelper* bus, SampleGrabberCallBack* callback);
    ~PredefinedTuner() override;

    /// "tv.channel.analog", "tv.channel.dvbt", "tv.channel.atsc" or "tv.webcam".
    void setMediumType(const std::wstring& mediumType) { m_mediumType = mediumType; }
    const std::wstring& mediumType() const { return m_mediumType; }

    HRESULT buildTunerStreamGraph(const std::wstring& name, const std::wstring& path, const std::wstring& channel);
    HRESULT loadFilters(bool captureOnly);
    HRESULT getPredefinedFilter(const std::wstring& name, kiv::capture::FilterRef& filter);
    HRESULT getFilterbyDeviceClass(const std::wstring& name, const std::wstring& pathPart,
                                   const kiv::capture::Guid& category, int& index, kiv::capture::FilterRef& filter);
    HRESULT getFilterCategory(const DeviceFilterDefinition& entry, kiv::capture::Guid& category) const;
    HRESULT connectFilters();
    DeviceFilterDefinition* findFilterEntry(const std::wstring& role);
    HRESULT addMpeg2Demux();
    HRESULT outputToGrabberSink(kiv::capture::BaseFilter* source, kiv::capture::BaseFilter* second,
                                const std::wstring& audioPin, const std::wstring& videoPin);
    HRESULT setTVChannel(const std::wstring& channel);
    /// kind 1 (the analog device) for "tv.channel.analog", else kind 0.
    void getTunerDevice(const std::wstring& mediumType, std::wstring& name, std::wstring& path) const;
    HRESULT closeDevice();
    void releaseHelpers();

    kiv::capture::FilterGraph* filterGraph() const { return m_filterGraph.get(); }
    kiv::capture::CaptureGraphBuilder* captureGraphBuilder() const { return m_captureGraphBuilder.get(); }
    TuneRequest* tuneRequest() const { return m_tuneRequest.get(); }
    GrabberSink* grabberSink() const { return m_grabberSink.get(); }
    const DeviceDefinition& definition() const { return m_definition; }
    DeviceDefinitionParser& definitionParser() { return m_parser; }
    bool namedPinOutput() const { return m_namedPinOutput; }
    int captureFilterIndex() const { return m_captureFilterIndex; }
    const kiv::capture::FilterRef& tunerFilter() const { return m_tunerFilter; }
    const kiv::capture::FilterRef& captureFilter() const { return m_captureFilter; }
    const kiv::capture::FilterRef& outputFilter() const { return m_outputFilter; }
    const kiv::capture::FilterRef& audioCaptureFilter() const { return m_audioCaptureFilter; }
    const kiv::capture::FilterRef& networkProviderFilter() const { return m_networkProvider; }
    /// Raw grabbing regardless of the definition (set by the plug-in).
    void setOutputRaw(int raw) { m_outputRaw = raw; }
    /// The open device's path (lower case).
    const std::wstring& devicePath() const { return m_devicePath; }

protected:
    /// The satellite the tune requests of later builds use (not owned).
    void setBus(VekHelper* bus) { m_bus = bus; }

private:
    std::vector<DeviceFilterDefinition>& activeFilters();
    std::vector<DeviceConnectionDefinition>& activeConnections();
    const std::wstring& activeInterfaceRole() const;
    HRESULT findNamedFilter(const std::wstring& name, const kiv::capture::Guid& category, kiv::capture::FilterRef& out);
    void storeFilter(const DeviceFilterDefinition& entry, const kiv::capture::FilterRef& filter, int index);
    HRESULT addTableFilters();

    VekHelper* m_bus;
    SampleGrabberCallBack* m_callback;
    DeviceDefinition m_definition;
    DeviceDefinitionParser m_parser;
    kiv::capture::FilterRef m_tunerFilter;
    kiv::capture::FilterRef m_tvAudioFilter;
    kiv::capture::FilterRef m_captureFilter;
    kiv::capture::FilterRef m_outputFilter;
    kiv::capture::FilterRef m_audioCaptureFilter;
    kiv::capture::FilterRef m_networkProvider;
    std::unique_ptr<Mpeg2Demux> m_demux;
    std::unique_ptr<GrabberSink> m_grabberSink;
    std::unique_ptr<TuneRequest> m_tuneRequest;
    std::wstring m_mediumType;
    std::wstring m_devicePath;
    std::wstring m_trimmedDevicePath;
    int m_captureFilterIndex{-1};
    bool m_namedPinOutput{false};
    int m_outputRaw{0};
};
