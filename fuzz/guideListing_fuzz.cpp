// The TV-guide module's reader of the guide files: bytes as "listing.xml"
// of a lineup folder, searched for a title over a wide window and turned into
// the bus listing; the channel map comes from the same bytes' tail. The same
// head is the lineup's "channellisting.xml" and "config.txt" for the setup's
// channel list.
#include "kiv/tvxml/ChannelLineup.h"
#include "kiv/tvxml/GuideListing.h"

#include "kiv/platform/HeldVariant.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& folder()
{
    static const std::string path = [] {
        const std::string p = "/tmp/kiv-guideListing-fuzz-" + std::to_string(::getpid()) + "/Data/ATSC";
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\x01');
    for (const char* name : {"/listing.xml", "/channellisting.xml", "/config.txt"})
        std::ofstream(folder() + name, std::ios::binary | std::ios::trunc) << bytes.substr(0, split);
    std::ofstream(folder() + "/channelmap.txt", std::ios::binary | std::ios::trunc)
        << (split == std::string::npos ? std::string() : bytes.substr(split + 1));
    std::vector<kiv::tvxml::GuideChannel> channels;
    int left = 1000;
    kiv::tvxml::GuideListing::searchLineup(folder(), "ATSC", L"T", -(int64_t(1) << 40), int64_t(1) << 40, left,
                                           channels);
    HeldVariant listing;
    kiv::tvxml::GuideListing::toVariant(channels, listing.v);
    for (const char* type : {"ATSC", "Analog"}) {
        HeldVariant list;
        kiv::tvxml::ChannelLineup::toVariant(kiv::tvxml::ChannelLineup::read(folder(), type, L"tv.channel.atsc"), type,
                                             list.v);
    }
    std::time_t instant = 0;
    int64_t wall = 0;
    kiv::tvxml::GuideListing::parseTime(bytes.c_str(), instant, wall);
    return 0;
}
