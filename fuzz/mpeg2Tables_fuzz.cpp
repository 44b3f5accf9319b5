// The table parser of the channel scan on broadcast sections: the input is
// one whole section (header, body, CRC) as a multiplex carries it, handed
// over in the sections filter's layout after a PAT that names a few
// programs, to a DVB-T and an ATSC parser, twice (a repeat is skipped), and
// the service lists are then built.
#include "kiv/tunercapture/Mpeg2DataParser.h"

#include "kiv/platform/capture/SectionsFilter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using kiv::capture::SectionsFilter;
    const std::vector<uint8_t> section = SectionsFilter::toLayout(std::vector<uint8_t>(data, data + size));
    if (section.empty())
        return 0;
    uint16_t pid = 0x0100;
    switch (section[0]) {
    case 0x00: pid = 0x0000; break;
    case 0x40: case 0x41: pid = 0x0010; break;
    case 0x42: case 0x46: pid = 0x0011; break;
    case 0xC8: pid = 0x1FFB; break;
    default: break;
    }
    // Programs 1, 3, 17 and 101 of stream 1, in the layout.
    static const uint8_t pat[] = {0x00, 0x19, 0xB0, 0x01, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00,
                                  0x00, 0x03, 0xE1, 0x01, 0x00, 0x11, 0xE1, 0x02, 0x00, 0x65, 0xE1, 0x03,
                                  0x00, 0x00, 0x00, 0x00};
    for (int kind : {Mpeg2DataParser::kDvbt, Mpeg2DataParser::kAtsc}) {
        Mpeg2DataParser parser(kind);
        parser.parseSection(0x0000, 0x00, pat, sizeof pat);
        parser.parseSection(pid, section[0], section.data(), section.size());
        parser.parseSection(pid, section[0], section.data(), section.size());
        std::vector<std::wstring> list;
        parser.getDVBTListofChannels(506000, list);
        parser.getATSCListofChannels(7, list);
        for (const auto& text : list)
            if (text.empty())
                __builtin_trap();
    }
    return 0;
}
