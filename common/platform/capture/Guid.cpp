/*
 * Builds, compares and prints the 16-byte identifiers that name media types, formats, categories
 * and classes. Apart from the null one, the constants come from two builders: one packs a
 * four-character code, the other a number within a family. guidName searches a table of these
 * constants and falls back on the printed form, so an id without a name still gets a usable text.
 */
#include "kiv/platform/capture/Guid.h"

#include <cstdio>
#include <cstring>

namespace kiv {
namespace capture {

bool Guid::isNull() const { return *this == Guid{}; }

bool Guid::operator==(const Guid& other) const
{
    // The three scalars are compared first, so memcmp runs just when they match. data4 is an array
    // member, so sizeof covers all its bytes.
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
           std::memcmp(data4, other.data4, sizeof data4) == 0;
}

std::string Guid::toString() const
{
    // The text takes 38 characters with braces and hyphens, plus the ending zero: 39 of the 40
    // bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

Guid Guid::fromFourcc(const char code[4])
{
    Guid id;
    // The first character goes into the lowest byte: "YUY2" is 59 55 59 32 in hex and gives
    // 0x32595559. The cast to uint8_t comes first so that a char above 0x7F is not sign-extended
    // over the higher bytes.
    id.data1 = static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
               static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
    id.data2 = 0x0000;
    id.data3 = 0x0010;
    const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(id.data4, tail, sizeof tail);
    return id;
}

Guid Guid::own(uint16_t family, uint32_t number)
{
    Guid id;
    // Number and family alone tell these ids apart, the rest being fixed: own(2, 24) prints as
    // {00000018-0002-4B31-9A1E-4B4956434150}. Using a pair twice would make two constants equal.
    id.data1 = number;
    id.data2 = family;
    id.data3 = 0x4B31; // "K1"
    const uint8_t tail[8] = {0x9A, 0x1E, 0x4B, 0x49, 0x56, 0x43, 0x41, 0x50};
    std::memcpy(id.data4, tail, sizeof tail);
    return id;
}

namespace guids {
const Guid kNull{};
// The initialisers of globals in other source files must not rely on these constants, because C++
// does not fix the order of initialisation between files.
const Guid kMediaVideo = Guid::own(1, 1);
const Guid kMediaAudio = Guid::own(1, 2);
const Guid kMediaStream = Guid::own(1, 3);
const Guid kMediaAnalogVideo = Guid::own(1, 4);
const Guid kMediaAnalogAudio = Guid::own(1, 5);
const Guid kSubYuy2 = Guid::fromFourcc("YUY2");
const Guid kSubRgb24 = Guid::own(2, 24);
const Guid kSubRgb32 = Guid::own(2, 32);
const Guid kSubPcm = Guid::own(2, 1);
const Guid kSubIyuv = Guid::fromFourcc("IYUV");
const Guid kSubMpeg2Video = Guid::own(2, 0x200);
const Guid kSubMpeg1Payload = Guid::own(2, 0x101);
const Guid kSubMpeg2Program = Guid::own(2, 0x202);
const Guid kSubMpeg2Transport = Guid::own(2, 0x203);
const Guid kFormatVideoInfo = Guid::own(3, 1);
const Guid kFormatVideoInfo2 = Guid::own(3, 2);
const Guid kFormatMpeg2Video = Guid::own(3, 3);
const Guid kFormatWaveFormatEx = Guid::own(3, 4);
const Guid kFormatMpegVideo = Guid::own(3, 5);
const Guid kCategoryTvTuner = Guid::own(4, 1);
const Guid kCategoryTvAudio = Guid::own(4, 2);
const Guid kCategoryCrossbar = Guid::own(4, 3);
const Guid kCategoryCapture = Guid::own(4, 4);
const Guid kCategoryEncoder = Guid::own(4, 5);
const Guid kCategoryMultiplexer = Guid::own(4, 6);
const Guid kCategoryBdaNetworkProvider = Guid::own(4, 7);
const Guid kCategoryBdaNetworkTuner = Guid::own(4, 8);
const Guid kCategoryBdaReceiver = Guid::own(4, 9);
const Guid kCategoryAudioInput = Guid::own(4, 10);
const Guid kCategoryVideoInput = Guid::own(4, 11);
const Guid kCategoryLegacyFilter = Guid::own(4, 12);
const Guid kCategoryVideoCompressor = Guid::own(4, 13);
const Guid kCategoryAudioCompressor = Guid::own(4, 14);
const Guid kClassNullRenderer = Guid::own(5, 1);
const Guid kClassMpeg2Demultiplexer = Guid::own(5, 2);
const Guid kSubEtdtTagged = Guid::own(2, 0x300);
const Guid kSubDolbyAc3 = Guid::own(2, 0x2000);
const Guid kSubMpeg1Audio = Guid::own(2, 0x102);
const Guid kClassDtFilter = Guid::own(5, 3);
const Guid kClassStreamBufferSink = Guid::own(5, 4);
const Guid kClassStreamBufferSource = Guid::own(5, 5);
const Guid kClassEncoderFeature = Guid::own(5, 6);
} // namespace guids

std::string guidName(const Guid& id)
{
    using namespace guids;
    // The table holds addresses, so it copies no ids. The first match wins; an id that is not
    // listed, such as kMediaAnalogVideo, comes back as {00000004-0001-4B31-9A1E-4B4956434150}.
    static const struct {
        const Guid* id;
        const char* name;
    } names[] = {
        {&kNull, "GUID_NULL"},          {&kMediaVideo, "Video"},           {&kMediaAudio, "Audio"},
        {&kMediaStream, "Stream"},      {&kSubYuy2, "YUY2"},               {&kSubRgb24, "RGB24"},
        {&kSubRgb32, "RGB32"},          {&kSubPcm, "PCM"},                 {&kSubMpeg2Video, "MPEG2_VIDEO"},
        {&kSubMpeg1Payload, "MPEG1Payload"}, {&kSubMpeg2Program, "MPEG2_PROGRAM"},
        {&kSubMpeg2Transport, "MPEG2_TRANSPORT"}, {&kFormatVideoInfo, "VideoInfo"},
        {&kFormatVideoInfo2, "VideoInfo2"}, {&kFormatMpeg2Video, "MPEG2Video"},
        {&kFormatWaveFormatEx, "WaveFormatEx"}, {&kSubIyuv, "IYUV"}, {&kFormatMpegVideo, "MPEGVideo"},
    };
    for (const auto& entry : names)
        if (*entry.id == id)
            return entry.name;
    return id.toString();
}

} // namespace capture
} // namespace kiv
