#pragma once
// The GUIs' TV tuners: a tuner is a medium of the media library whose media
// type names its kind; detection is asked of the streaming service. Every
// failure of a request is a KivAPIException; a tuner that is not known is a
// null answer, not an error. The TV set-up pages reach the TV-guide module,
// the capture input and the TV settings through the same object.

#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/KivTVXMLInterface.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/TunerInfo.h"

#include <memory>
#include <string>
#include <vector>

class VekSatellite;

class TVManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit TVManager(VekSatellite* satellite) : m_media(satellite), m_streamer(satellite), m_tvxml(satellite) {}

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
    /// True when the user has a digital or else an analog tuner.
    bool hasTuner(const std::wstring& login) const { return getDigitalTuner(login) || getAnalogTuner(login); }
    bool isRecording(const std::wstring& login) const { return m_media.isRecording(login); }

    // The TV-guide module and the capture input (KivTVXMLInterface).
    void setProviderAndZip(const std::wstring& mediaType, const std::wstring& zipCode, const TVProvider& provider) const
    {
        m_tvxml.setProviderAndZip(mediaType, zipCode, provider);
    }
    void getProviderAndZip(const std::wstring& mediaType, std::wstring& zipCode, TVProvider& provider) const
    {
        m_tvxml.getProviderAndZip(mediaType, zipCode, provider);
    }
    std::vector<TVProvider> getProviders(const std::wstring& mediaType, const std::wstring& zipCode) const
    {
        return m_tvxml.getProviders(mediaType, zipCode);
    }
    int getChannelRetrievalStatus(const std::wstring& mediaType) const { return m_tvxml.getChannelRetrievalStatus(mediaType); }
    void startTVGuideSetupDialog(const std::wstring& mediaType) const { m_tvxml.startTVGuideSetupDialog(mediaType); }
    void cancelTVGuideSetup(const std::wstring& mediaType) const { m_tvxml.cancelTVGuideSetup(mediaType); }
    /// The login is not used: the module keeps one list per media type.
    std::vector<TVChannel> getChannelList(const std::wstring& /*login*/, const std::wstring& mediaType) const
    {
        return m_tvxml.getChannelList(mediaType);
    }
    void setChannelList(const std::wstring& mediaType, std::vector<TVChannel> channels) const
    {
        m_tvxml.setChannelList(mediaType, channels);
    }
    void startTVScan(const std::wstring& tunerPath) const { m_tvxml.startTVScan(tunerPath); }
    void stopTVScan(const std::wstring& tunerPath) const { m_tvxml.stopTVScan(tunerPath); }
    void testSetTopBoxFeed(const std::wstring& tunerPath, int feed, int channelNumber) const
    {
        m_tvxml.testSetTopBoxFeed(tunerPath, feed, channelNumber);
    }

    // The TV settings (RegistryInterface).
    void setCountry(const std::wstring& name, uint32_t code) const { m_registry.setCountry(name, code); }
    std::wstring getCountry() const { return m_registry.getCountry(); }
    bool isUnitedStates() const { return getCountry() == L"United States of America"; }
    void setHasSetTopBox(bool hasSetTopBox) const { m_registry.setHasSetTopBox(hasSetTopBox); }
    int getTunerInput() const { return m_registry.getTunerInput(); }
    void setTunerInput(int input) const { m_registry.setTunerInput(input); }
    int getTuningChannel() const { return m_registry.getTuningChannel(); }
    void setSetTopBoxFeed(int channel) const { m_registry.setSetTopBoxFeed(channel); }
    bool isDigitalTunerConfigured() const { return m_registry.isDigitalTunerConfigured(); }
    void setDigitalTunerConfigured(bool configured) const { m_registry.setDigitalTunerConfigured(configured); }
    bool isAnalogTunerConfigured() const { return m_registry.isAnalogTunerConfigured(); }
    void setAnalogTunerConfigured(bool configured) const { m_registry.setAnalogTunerConfigured(configured); }
    bool isVistaPremiumOrUltimate() const { return m_registry.isVistaPremiumOrUltimate(); }
    bool isWindows7MediaCenterEdition() const { return m_registry.isWindows7MediaCenterEdition(); }
    void removeRequireTVSetting() const { m_registry.removeRequireTVSetting(); }

private:
    KivMediaInterface m_media;
    KivStreamerInterface m_streamer;
    KivTVXMLInterface m_tvxml;
    RegistryInterface m_registry;
};
