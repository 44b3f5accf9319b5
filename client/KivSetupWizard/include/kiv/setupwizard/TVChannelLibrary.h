#pragma once
// The channels a TV set-up keeps become media of the library, so that they
// can be watched, browsed under the media server's "Live TV" and scheduled
// for recording: the TV guide's own list alone reaches none of those. Each
// channel goes to the library's "AddMedium" as a medium of the importer
// "TunerCapture" for every account, as the tuner itself is; the library
// knows a medium by its path, so a channel kept again is not stored twice.

#include "kiv/launcher/TVChannel.h"

#include <string>
#include <vector>

class VekSatellite;

class TVChannelLibrary {
public:
    /// satellite: the wizard's bus satellite, not owned; may be null.
    explicit TVChannelLibrary(VekSatellite* satellite) : m_satellite(satellite) {}

    /// Adds each channel as a medium of mediaType ("tv.channel.dvbt", ...)
    /// titled with its name. Every channel is tried; the first failure is
    /// thrown as a KivAPIException once all were sent.
    void addChannels(const std::wstring& mediaType, const std::vector<TVChannel>& channels) const;

private:
    VekSatellite* m_satellite{nullptr};
};
