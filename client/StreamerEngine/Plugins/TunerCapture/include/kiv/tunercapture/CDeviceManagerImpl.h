#pragma once
// The device manager over the machine's capture device catalogue: video
// inputs (webcams, capture cards tested for a tuner) and BDA receivers or
// network tuners.

#include "kiv/tunercapture/CDeviceManager.h"

class CDeviceManagerImpl : public CDeviceManager {
public:
    CDeviceManagerImpl(const std::wstring& name, VekHelper* bus) : CDeviceManager(name, bus) {}

    /// Fills the table and writes AnalogTuners and DigitalTuners (and, with
    /// digital tuners found, DigitalTunerMimeType); 0.
    int findAllDevices(int unused) override;
    /// The path of the first device (key order) named exactly name, or empty.
    std::wstring getDevicePath(const std::wstring& name) const;

private:
    void classifyDevice(CDevice& device);
    int enumerateDigital(const kiv::capture::Guid& category, int country);
    /// The mime type of the first detected digital tuner (key order), or empty.
    std::wstring digitalMimeType() const;
};
