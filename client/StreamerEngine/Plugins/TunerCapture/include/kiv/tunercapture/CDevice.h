#pragma once
// One capture device as the device manager knows it: its path (the key of
// the manager's table), friendly name, kind and the medium that stands for
// it in the media library. Every text derived from a device follows from
// its kind: 1 webcam, 2 analog tuner, 3 ATSC tuner, 4 DVB-T tuner, 0 unknown.

#include "kiv/platform/capture/BaseFilter.h"

#include <string>

class CDevice {
public:
    CDevice(int kind, const std::wstring& name, const std::wstring& path);
    /// From a library medium: its id and its URL ("device://" or "tuner://",
    /// then medium type, name and path joined by "/#/"; missing parts stay
    /// empty).
    CDevice(const std::wstring& kivMediumId, const std::wstring& url);
    /// Whether a library medium of the capture source stands for a device:
    /// only the forms the manager itself enters, a tuner's "tuner://" URL or
    /// a webcam's "device://tv.webcam" URL, each naming a device path. The
    /// channels kept under the same source ("device://" and a channel text)
    /// are no devices.
    static bool isDeviceUrl(const std::wstring& url);

    /// "tv.webcam", "tv.channel.analog", "tv.channel.atsc", "tv.channel.dvbt"
    /// or empty.
    std::wstring getMediumType() const;
    /// "video/x-inputdevice", "video/x-tv", "video/x-tv-atsc",
    /// "video/x-tv-dvbt" or empty.
    std::wstring getMimeType() const;
    /// The library media type of a tuner ("device.tv.analog", ...), else empty.
    std::wstring getLibraryMediaType() const;
    std::wstring getWebcamUrl() const;
    std::wstring getTunerUrl() const;
    bool isTunerKind() const { return kind >= 2 && kind <= 4; }
    static int kindOfMediumType(const std::wstring& mediumType);

    /// Whether a tuner filter's name prefix (the text before " tuner") is in
    /// the capture device's name.
    static bool isTuner(const std::wstring& captureName);
    /// The definition's tv capability, else the name test, else a test graph.
    static bool isTunerDevice(const std::wstring& path, const std::wstring& name);
    static HRESULT findVideoInputFilter(const std::wstring& path, kiv::capture::FilterRef& filter);
    /// Non-negative when a TV tuner is found upstream of the filter.
    static HRESULT CanBuildTunerGraph(kiv::capture::FilterRef filter);

    std::wstring path;
    std::wstring name;
    std::wstring kivMediumId;
    int kind{0};
    bool detected{false};
    bool visible{false};
};
