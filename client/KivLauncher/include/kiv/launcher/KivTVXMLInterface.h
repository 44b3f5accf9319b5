#pragma once
// The TV pages' client of the TV-guide module (provider, zip code, guide
// download and channel list) and of the capture input's scan and feed
// services. Every call is one synchronous bus request; every failure is a
// KivAPIException after a log line (see KivBusCall).

#include "kiv/launcher/TVChannel.h"
#include "kiv/launcher/TVProvider.h"

#include <string>
#include <vector>

class VekSatellite;

class KivTVXMLInterface {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivTVXMLInterface(VekSatellite* satellite) : m_satellite(satellite) {}

    /// An empty zip code is refused (code 1) before anything is sent.
    void setProviderAndZip(const std::wstring& mediaType, const std::wstring& zipCode, const TVProvider& provider) const;
    void getProviderAndZip(const std::wstring& mediaType, std::wstring& zipCode, TVProvider& provider) const;
    /// An empty zip code is refused (code 1) before anything is sent.
    std::vector<TVProvider> getProviders(const std::wstring& mediaType, const std::wstring& zipCode) const;
    /// The guide download's progress in percent; KivAPINotFoundException
    /// (404) when no download is known for the media type.
    int getChannelRetrievalStatus(const std::wstring& mediaType) const;
    void startTVGuideSetupDialog(const std::wstring& mediaType) const;
    void cancelTVGuideSetup(const std::wstring& mediaType) const;
    /// Sends each channel as [name, path].
    void setChannelList(const std::wstring& mediaType, const std::vector<TVChannel>& channels) const;
    /// The module's unfiltered list, in its order, without channels that lack
    /// a name or a path; a channel of another shape fails the whole call.
    std::vector<TVChannel> getChannelList(const std::wstring& mediaType) const;
    void startTVScan(const std::wstring& tunerPath) const;
    void stopTVScan(const std::wstring& tunerPath) const;
    /// feed: 0 S-Video, 1 composite (channel -1), 2 the antenna on channel 2, 3 or 4.
    void testSetTopBoxFeed(const std::wstring& tunerPath, int feed, int channelNumber) const;

private:
    VekSatellite* m_satellite{nullptr};
};
