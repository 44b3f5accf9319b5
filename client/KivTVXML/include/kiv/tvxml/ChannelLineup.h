#pragma once
// The channel list of a lineup folder as the TV setup shows and saves it:
// the stations of "channellisting.xml" and the channels of "channelmap.txt",
// each with its tuner path ("device://" medium type "/#/" channel text) and
// whether it is chosen; and the channel map that the grabber's
// setChannelList takes back.

#include "kiv/platform/OleAuto.h"

#include <map>
#include <string>
#include <vector>

namespace kiv::tvxml {

struct LineupChannel {
    std::wstring name, stationId, number, path;
    bool enabled{false};
};

class ChannelLineup {
public:
    /// The stations of folder's "channellisting.xml" in document order, then
    /// the channels of its "channelmap.txt" that none of them is, in file
    /// order. A station's path is its mapped channel, else the one its
    /// numbers give (analog: the channel number; digital: physical/major/
    /// minor), else empty; it is chosen when "config.txt" lists it (when
    /// there is no such file: when it is mapped). A mapped channel is chosen.
    static std::vector<LineupChannel> read(const std::string& folder, const std::string& type,
                                           const std::wstring& mediaType);
    /// The grabbers' key of a channel name: the digital lineup's keys carry
    /// the call sign escaped, the others as it is.
    static std::wstring channelKey(const std::wstring& name, const std::string& type);
    /// The 12-element channels of the setup's answer: [0] name, [1] station
    /// id, [3] mime type, [4] channel number text, [10] chosen (VT_BOOL),
    /// [11] path, the others empty texts.
    static void toVariant(const std::vector<LineupChannel>& channels, const std::string& type, VARIANT& list);
};

} // namespace kiv::tvxml
