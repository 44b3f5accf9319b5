#pragma once
// The GUIs' TV tuners: a tuner is a medium of the media library whose media
// type names its kind; detection is asked of the streaming service. Every
// failure of a request is a KivAPIException; a tuner that is not known is a
// null answer, not an error.

#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/TunerInfo.h"

#include <memory>
#include <string>

class VekSatellite;

class TVManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit TVManager(VekSatellite* satellite) : m_media(satellite), m_streamer(satellite) {}

    /// Name and path of the user's tuner of mediaType; both empty when none is known.
    void getTuner(const std::wstring& login, const std::wstring& mediaType, std::wstring& name, std::wstring& path) const;
    /// The ATSC tuner, else the DVB-T one, as kind "digital"; null when there is neither.
    std::unique_ptr<TunerInfo> getDigitalTuner(const std::wstring& login) const;
    /// The analog tuner, as kind "analog"; null when there is none.
    std::unique_ptr<TunerInfo> getAnalogTuner(const std::wstring& login) const;
    /// Asks the streaming service to detect the tuners again.
    void detectTuners() const { m_streamer.detectTuners(); }
    bool hasSetTopBox() const { return m_registry.hasSetTopBox(); }
    bool isVista() const { return m_registry.isVista(); }
    bool isWindows7() const { return m_registry.isWindows7(); }

private:
    KivMediaInterface m_media;
    KivStreamerInterface m_streamer;
    RegistryInterface m_registry;
};
