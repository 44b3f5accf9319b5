// The encoding profile on a stream request from arbitrary bytes: a header
// that describes the input stream and the source medium, then the settings
// and the device limits as serialised VARIANTs, decoded with the bus's
// codec. They go through the device profile's parsing, the output
// preparation and the device records' match. Nothing may crash, overflow
// or leak; bad parameters end in the bus's exception.
//
// With KIV_FUZZ_WRITE_SEEDS set to a folder, the first call writes a seed
// corpus there: sound requests and the edge cases of the profile.

#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/vek/BusWire.h"
#include "kiv/vek/IVariantStream.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/platform/HeldVariant.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Feeds the fuzz input to the bus codec. The bytes are borrowed, so the input must outlive the
// object; writing is refused with -1.
class InputBytes : public IVariantStream {
public:
    InputBytes(const uint8_t* data, size_t size) : m_data{data}, m_size{size} {}
    int32_t write(const void*, int32_t, int) override { return -1; }
    int32_t read(void* buffer, int32_t length, int) override
    {
        // m_pos never passes m_size, so the subtraction cannot wrap. A read near the end is cut
        // short, and one at the end returns 0.
        const size_t n = std::min(static_cast<size_t>(length), m_size - m_pos);
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int32_t>(n);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};

// The seed writer's counterpart: each write is appended whole, so bytes holds the complete
// encoding in order.
class OutputBytes : public IVariantStream {
public:
    int32_t write(const void* buffer, int32_t length, int) override
    {
        bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
        return length;
    }
    int32_t read(void*, int32_t, int) override { return -1; }
    std::string bytes;
};

// The header: flags, input size and rate, source duration and size.
constexpr size_t kHeader = 16;
// Bits of header byte 0, combined freely. The top bit, 128, has no name here but is used too: it
// multiplies the source duration by 1000000.
enum Flags : uint8_t {
    kAudioOnly = 1, kTransport = 2, kRawVideo = 4, kRawAudio = 8, kNoVideo = 16, kNoAudio = 32, kManyCores = 64,
};

// Reads four bytes, highest first: 00 00 EA 60 gives 60000. Each byte is widened before its shift,
// so a high first byte does not shift into the sign of an int.
uint32_t word(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void writeSeeds(const char* folder);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("KIV_FUZZ_WRITE_SEEDS"))
        writeSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header bytes are read below without further checks, so a shorter input must stop here.
    // Exactly 16 bytes pass and leave an empty stream.
    if (size < kHeader)
        return 0;
    const uint8_t flags = data[0];
    InputBytes stream(data + kHeader, size - kHeader);
    BusReadLimits settingsLimits;
    settingsLimits.budget = 8u << 20;
    HeldVariant settings, limits;
    // The settings must be read before the limits, because both come from the same stream and the
    // second read continues where the first stopped.
    if (!readBusVariant(stream, settings.v, settingsLimits))
        return 0;
    // A limits object of its own, so the second value starts with a full budget however large the
    // settings were.
    BusReadLimits limitsLimits;
    limitsLimits.budget = 8u << 20;
    readBusVariant(stream, limits.v, limitsLimits); // missing limits stay VT_EMPTY

    kiv::streamer::InputStreamDescriptionInternal input;
    input.setType(flags & kTransport ? kiv::streamer::TRANSPORT_STREAM : 0);
    if (!(flags & kNoVideo)) {
        input.getVideoDescription()->setCodec(flags & kRawVideo ? "raw" : "h264");
        // Two bytes, high one first: 05 00 gives 1280. Values from 80 00 up turn negative in the
        // cast, so the profile also meets negative sizes.
        input.getVideoDescription()->setWidth(static_cast<int16_t>(data[1] << 8 | data[2]));
        input.getVideoDescription()->setHeight(static_cast<int16_t>(data[3] << 8 | data[4]));
        const uint8_t rate = data[5];
        // The byte counts half frames per second: 50 gives 25.0 and 253 gives 126.5. The top two
        // values are kept for NaN and a huge finite rate.
        input.getVideoDescription()->setFrameRate(rate == 255 ? std::nan("") : rate == 254 ? 1e300 : rate / 2.0);
        input.getVideoDescription()->setBitrate(static_cast<int32_t>(word(data + 12)));
    }
    if (!(flags & kNoAudio)) {
        input.getAudioDescription()->setCodec(flags & kRawAudio ? "raw" : "aac");
        // The same word that sets the video bitrate, divided by eight: 800000 gives 100000. After
        // the shift it always fits a positive int32_t.
        input.getAudioDescription()->setBitrate(static_cast<int32_t>(word(data + 12) >> 3));
        input.getAudioDescription()->setChannels(data[6] % 9);
        input.getAudioDescription()->setSampleRate(static_cast<int32_t>(data[7]) * 1000);
    }

    const uint32_t cores = flags & kManyCores ? 8 : 1;
    // The processor counts come from the input's flag instead of the machine, so an input replays
    // with the same counts elsewhere.
    kiv::streamerclient::EncodingProfileInternal profile([cores](uint32_t& logical, uint32_t& c, uint32_t& packages) {
        logical = c = cores;
        packages = 1;
        return cores > 1 ? 5 : 3;
    });
    try {
        profile.setDeviceProfile(L"", settings.v, limits.v, (flags & kAudioOnly) != 0);
    } catch (const VekException&) {
        return 0;
    }
    kiv::streamer::MediumDescriptionInternal source;
    // Widened to 64 bits before multiplying, so neither this product nor the size below can wrap,
    // even with both words at their maximum.
    source.setDuration(uint64_t{word(data + 8)} * (flags & 128 ? 1000000u : 1u));
    source.setSize(uint64_t{word(data + 8)} * word(data + 12));
    source.setExtension("ts");
    kiv::streamer::MediumDescriptionInternal outputMedium;
    kiv::streamer::OutputStreamDescriptionInternal output;
    bool prepared = true;
    try {
        profile.prepareOutputDescription(&output, &outputMedium, &input, &source);
    } catch (const VekException&) {
        // The run goes on: only the picture checks are skipped, while the stream count and the
        // device records are still tried on whatever the output holds by then.
        prepared = false; // a required setting is missing
    }
    // A picture the profile sized itself (compressed video is passed on as
    // the input describes it) fits its fields.
    const bool sized = prepared && (flags & (kRawVideo | kNoVideo | kTransport | kAudioOnly)) == kRawVideo;
    if (sized && (output.getVideoDescription()->getWidth() < 0 || output.getVideoDescription()->getHeight() < 0))
        __builtin_trap();
    // The input rate can be NaN and a seed sets forceFps to "nan", so the profile has to replace
    // such values before they reach the output.
    if (sized && !std::isfinite(output.getVideoDescription()->getFrameRate()))
        __builtin_trap();
    // Null when the setting has no value, which is accepted. A seed asks for 1000 to test the
    // upper bound.
    const char* count = profile.getValue("needLowBitrateStream");
    if (count && (std::atoi(count) < 0 || std::atoi(count) > 4))
        __builtin_trap();
    // Either verdict is fine; the call is made for what it does with odd values.
    for (kiv::streamer::AdditionalDeviceInfo* record : profile.getDeviceLimits())
        (void)record->matches(&output, &outputMedium);
    return 0;
}

namespace {

// Keeps the order and any repeated keys, since each pair goes to its own index.
std::string encodePairs(const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    HeldVariant list;
    VUtil::CreateVariantArray(list.v, static_cast<LONG>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(list.v, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
    OutputBytes out;
    writeBusVariant(out, list.v);
    return out.bytes;
}

std::string encodeLimits()
{
    // fps is never filled, so the second record is an empty value instead of a list of pairs.
    // maxSize is above 4294967295 and so needs more than 32 bits.
    HeldVariant limits, element, formats, fps;
    VUtil::CreateVariantArray(formats.v, 2);
    VUtil::PutElement_wstring(formats.v, 0, L"mpegts");
    VUtil::PutElement_wstring(formats.v, 1, L"flv");
    VUtil::CreateVariantArray(element.v, 4);
    VUtil::PutPair_VARIANT(element.v, 0, L"formats", &formats.v);
    VUtil::PutPair(element.v, 1, L"maxFPS", L"29.97");
    VUtil::PutPair_long(element.v, 2, L"maxWidth", 320);
    VUtil::PutPair(element.v, 3, L"maxSize", L"5000000000");
    VUtil::CreateVariantArray(limits.v, 2);
    VUtil::PutElement_VARIANT(limits.v, 0, element.v);
    VUtil::PutElement_VARIANT(limits.v, 1, fps.v);
    OutputBytes out;
    writeBusVariant(out, limits.v);
    return out.bytes;
}

// Writes 8 settings times 5 headers, seed0 to seed39; the second settings with the third header
// become seed7. The folder must exist, as the streams do not create it.
void writeSeeds(const char* folder)
{
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    const Pairs base = {{L"x", L"640"},           {L"y", L"480"},           {L"videoCodec", L"h264"},
                        {L"audioCodec", L"aac"},  {L"videoExtension", L"ts"}, {L"videoContainer", L"mpegts"},
                        {L"audioExtension", L"mp3"}, {L"audioContainer", L"mp3"}, {L"bitrate", L"1000000"}};
    // Extras go after the base pairs without replacing them, so a list may hold x twice, 640 and
    // then 320.
    auto plus = [&](Pairs extra) {
        Pairs p = base;
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    };
    const std::vector<Pairs> settings = {
        base,
        plus({{L"crop", L"borders"}, {L"resolution", L"exact"}, {L"x", L"320"}, {L"y", L"240"}}),
        plus({{L"x", L"0"}, {L"crop", L"zoom"}}),
        plus({{L"x", L"100000"}, {L"y", L"100000"}, {L"bitrate", L"4294967295"}, {L"maxFps", L"1e9"}}),
        plus({{L"needLowBitrateStream", L"1000"}, {L"lowVideoBitrate1", L"200000"}, {L"lowVideoBitrate2", L"-1"},
              {L"lowVideoBitrate3", L"950000"}, {L"lowVideoBitrate4", L"800000"}}),
        plus({{L"videoBitrate", L"-5"}, {L"audioBitrate", L"0"}, {L"forceFps", L"nan"}, {L"forceLive", L"1"}}),
        plus({{L"videoTransport", L"rtsp://"}, {L"scale", L"always"}, {L"videoCodec", L"wmv"}}),
        {{L"x", L"1"}},
    };
    // The first row reads as 1280 by 720, 25 frames per second, 2 channels, 44000 Hz, duration
    // 60000 and bitrate 800000. The third has height 0, a NaN rate and a bitrate of -1.
    const uint8_t headers[][kHeader] = {
        {kRawVideo | kRawAudio, 0x05, 0x00, 0x02, 0xD0, 50, 2, 44, 0, 0, 0xEA, 0x60, 0, 0x0C, 0x35, 0x00},
        {kRawVideo | kRawAudio | kManyCores, 0x07, 0x80, 0x04, 0x38, 0, 6, 48, 0, 0, 0xEA, 0x60, 0, 0x0F, 0x42, 0x40},
        {kRawVideo, 0x02, 0x80, 0x00, 0x00, 255, 2, 44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {kTransport, 0x02, 0x80, 0x01, 0xE0, 50, 2, 44, 0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE8},
        {kAudioOnly | kRawAudio | kNoVideo, 0, 0, 0, 0, 0, 2, 44, 0, 0, 0xEA, 0x60, 0, 0x01, 0xF4, 0x00},
    };
    const std::string limits = encodeLimits();
    int n = 0;
    for (const Pairs& s : settings) {
        const std::string encoded = encodePairs(s);
        for (const auto& header : headers) {
            std::ofstream file(std::string(folder) + "/seed" + std::to_string(n++), std::ios::binary);
            // The file must follow the order in which the target reads it: header, settings,
            // limits. The header contains zero bytes, so it is written by length.
            file.write(reinterpret_cast<const char*>(header), kHeader);
            file << encoded << limits;
        }
    }
}

} // namespace
