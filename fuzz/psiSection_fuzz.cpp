// The capture layer's readers of outside bytes: PSI sections of transport
// stream packets and the media format blocks.
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/PsiSectionReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Runs the same bytes through two independent groups of readers: first as packets searched for
// five PID and table pairs, then as each of five format blocks. Only a section reported as found
// is checked; the format readers' results are ignored, as they need only survive the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kiv::capture;
    PsiSectionReader reader(data, size);
    reader.isTransportStream();
    static const struct {
        uint16_t pid;
        uint8_t table;
    } tables[] = {{0x0000, 0x00}, {0x0010, 0x40}, {0x0011, 0x42}, {0x1FFB, 0xC8}, {0x0100, 0x02}};
    for (const auto& t : tables) {
        std::vector<uint8_t> section;
        if (reader.getSection(t.pid, t.table, 1000, section) == 0) {
            // Must come before the length check, which reads bytes 1 and 2.
            if (section.size() < 3 || section[0] != t.table)
                __builtin_trap();
            // The 12-bit length excludes the three header bytes: 0xB0 0x19 gives 25, so 28 bytes
            // in all.
            if (section.size() != 3u + ((section[1] & 0x0F) << 8 | section[2]))
                __builtin_trap();
        }
    }
    const std::vector<uint8_t> bytes(data, data + size);
    VideoInfoHeader vih;
    VideoInfoHeader::fromBytes(bytes, vih);
    VideoInfoHeader2 vih2;
    VideoInfoHeader2::fromBytes(bytes, vih2);
    Mpeg2VideoInfo m2;
    Mpeg2VideoInfo::fromBytes(bytes, m2);
    WaveFormatEx wave;
    WaveFormatEx::fromBytes(bytes, wave);
    Mpeg1WaveFormat mp1;
    Mpeg1WaveFormat::fromBytes(bytes, mp1);
    return 0;
}
