#include "kiv/tvxml/ChannelLineup.h"

#include "kiv/tvxml/GuideFileReader.h"
#include "kiv/tvxml/LineupTypes.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <tinyxml.h>

#include <cwctype>
#include <set>

namespace kiv::tvxml {

namespace {

const wchar_t kSeparator[] = L"/#/";

/// The channel number that leads a name ("7.1 WXYZ", "4 A&B"); "" for a name without one.
std::wstring leadingNumber(const std::wstring& name)
{
    const std::wstring word = name.substr(0, name.find(L' '));
    return !word.empty() && std::iswdigit(word.front()) ? word : std::wstring();
}

std::wstring devicePath(const std::wstring& mediaType, const std::wstring& channel)
{
    return L"device://" + mediaType + kSeparator + channel;
}

/// The tuner path that a station's display names give: "7.1 WXYZ", "7.1",
/// "41" is digital 41/7/1; "4 A&B", "4" is analog 4.
std::wstring stationPath(const GuideFileChannel& station, const std::string& type, const std::wstring& mediaType)
{
    const std::wstring number = station.names.empty() ? std::wstring() : leadingNumber(station.names.front());
    if (number.empty())
        return {};
    if (isDigitalLineup(type)) {
        const std::size_t dot = number.find(L'.');
        if (dot == std::wstring::npos || station.names.size() < 3 || station.names.back().empty())
            return {};
        return devicePath(mediaType, station.names.back() + L"/" + number.substr(0, dot) + L"/" + number.substr(dot + 1));
    }
    return type == "Analog" ? devicePath(mediaType, number) : std::wstring();
}

} // namespace

std::wstring ChannelLineup::channelKey(const std::wstring& name, const std::string& type)
{
    return isDigitalLineup(type) ? GuideFileReader::escaped(name) : name;
}

std::vector<LineupChannel> ChannelLineup::read(const std::string& folder, const std::string& type,
                                               const std::wstring& mediaType)
{
    std::map<std::wstring, std::wstring> mapped;
    const auto map = GuideFileReader::channelMap(folder + "/channelmap.txt");
    for (const auto& [key, medium] : map)
        mapped[key] = medium;
    std::set<std::wstring> configured;
    const bool hasConfiguration = GuideFileReader::configuredKeys(folder + "/config.txt", configured);

    std::vector<LineupChannel> channels;
    std::set<std::wstring> listed;
    TiXmlDocument lineup;
    if (GuideFileReader::loadGuide(folder + "/channellisting.xml", lineup)) {
        for (const GuideFileChannel& station : GuideFileReader::channels(lineup.RootElement())) {
            if (station.names.empty())
                continue;
            LineupChannel channel;
            channel.name = station.names.front();
            channel.stationId = platform::utf8ToWide(station.id);
            channel.number = leadingNumber(channel.name);
            const std::wstring key = channelKey(channel.name, type);
            const auto medium = mapped.find(key);
            channel.path = medium != mapped.end() ? devicePath(mediaType, medium->second)
                                                  : stationPath(station, type, mediaType);
            channel.enabled = hasConfiguration ? configured.count(key) > 0 : medium != mapped.end();
            listed.insert(key);
            channels.push_back(std::move(channel));
        }
    }
    for (const auto& [key, medium] : map) {
        if (!listed.insert(key).second)
            continue;
        LineupChannel channel;
        channel.name = isDigitalLineup(type) ? GuideFileReader::unescaped(key) : key;
        channel.number = leadingNumber(channel.name);
        channel.path = devicePath(mediaType, medium);
        channel.enabled = true;
        channels.push_back(std::move(channel));
    }
    return channels;
}

void ChannelLineup::toVariant(const std::vector<LineupChannel>& channels, const std::string& type, VARIANT& list)
{
    VUtil::CreateVariantArray(list, static_cast<LONG>(channels.size()));
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const LineupChannel& channel = channels[i];
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 12);
        for (LONG e = 0; e < 12; ++e)
            VUtil::PutElement_wstring(entry.v, e, L"");
        VUtil::PutElement_wstring(entry.v, 0, channel.name);
        VUtil::PutElement_wstring(entry.v, 1, channel.stationId);
        VUtil::PutElement_wstring(entry.v, 3, channelMimeType(type));
        VUtil::PutElement_wstring(entry.v, 4, channel.number);
        VUtil::PutElement_bool(entry.v, 10, channel.enabled);
        VUtil::PutElement_wstring(entry.v, 11, channel.path);
        VUtil::PutElement_VARIANT(list, static_cast<LONG>(i), entry.v);
    }
}

} // namespace kiv::tvxml
