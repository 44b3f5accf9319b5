/*
 * Holds the settings and device limits of one streaming request and turns them into the
 * description of the output stream. setDeviceProfile fills the profile from VARIANT data, and
 * prepareOutputDescription then derives codecs, bitrates and the expected size from it and the
 * source. The total bitrate found there is kept in m_totalBitrate, which checkFallbackStreams
 * needs, so that method must run after the preparation. Settings are stored as text under
 * lower-case keys and are rewritten in place when a value has to be limited.
 */
#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamerclient/CLocaleNumbers.h"
#include "kiv/streamerclient/StreamParameterKeys.h"

#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/system/SystemInfo.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace kiv::streamerclient {

using kiv::streamer::AdditionalDeviceInfo;

// An empty topology query is replaced by the system's own, so checkFallbackStreams can call it
// without a test. The performance index stays at 10.0 unless the registry holds a value; a text
// that is no number then reads as 0.
EncodingProfileInternal::EncodingProfileInternal(CpuTopologyQuery topology) : m_topology(std::move(topology))
{
    if (!m_topology)
        m_topology = &kiv::system::getSystemCpuTopology;
    m_performanceIndex = 10.0;
    std::wstring text;
    if (registryGetString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"kiv.streaming.performanceIndex", text))
        m_performanceIndex = CLocaleNumbers::toReal(kiv::platform::wideToUtf8(text).c_str());
}

EncodingProfileInternal::~EncodingProfileInternal() = default;

const char* EncodingProfileInternal::getValue(const char* key) { return setting(key); }
double EncodingProfileInternal::getPerformanceIndex() { return m_performanceIndex; }
int32_t EncodingProfileInternal::getCropTop() { return m_crop.cropTop; }
int32_t EncodingProfileInternal::getCropBottom() { return m_crop.cropBottom; }
int32_t EncodingProfileInternal::getCropLeft() { return m_crop.cropLeft; }
int32_t EncodingProfileInternal::getCropRight() { return m_crop.cropRight; }
int32_t EncodingProfileInternal::getReserved() { return 0; }

// The pointers are borrowed: the profile keeps ownership, and they are valid only while it holds
// the records.
std::vector<AdditionalDeviceInfo*> EncodingProfileInternal::getDeviceLimits() const
{
    std::vector<AdditionalDeviceInfo*> out;
    for (const auto& record : m_deviceLimits)
        out.push_back(record.get());
    return out;
}

// Only the letters A to Z are lowered, independent of the locale. Keys that differ only in the
// case of these letters share one entry, and the later value wins.
void EncodingProfileInternal::setSetting(const std::string& key, const std::string& value)
{
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    m_settings[lower] = value;
}

// --- device profile -----------------------------------------------------------

namespace {

enum class Limit {
    None, Formats, VideoCodecs, AudioCodecs, SampleRates, Channels, Bitrate, MaxBitrate, MinBitrate,
    VideoBitrate, MaxVideoBitrate, MinVideoBitrate, AudioBitrate, MaxAudioBitrate, MinAudioBitrate,
    Fps, MaxFps, MinFps, Width, MaxWidth, MinWidth, Height, MaxHeight, MinHeight, MaxSize,
};

Limit limitNamed(const std::wstring& name)
{
    static const struct {
        const wchar_t* name;
        Limit limit;
    } kNames[] = {
        {L"formats", Limit::Formats}, {L"videoCodecs", Limit::VideoCodecs}, {L"audioCodecs", Limit::AudioCodecs},
        {L"sampleRates", Limit::SampleRates}, {L"channels", Limit::Channels}, {L"bitrate", Limit::Bitrate},
        {L"maxBitrate", Limit::MaxBitrate}, {L"minBitrate", Limit::MinBitrate}, {L"videoBitrate", Limit::VideoBitrate},
        {L"maxVideoBitrate", Limit::MaxVideoBitrate}, {L"minVideoBitrate", Limit::MinVideoBitrate},
        {L"audioBitrate", Limit::AudioBitrate}, {L"maxAudioBitrate", Limit::MaxAudioBitrate},
        {L"minAudioBitrate", Limit::MinAudioBitrate}, {L"FPS", Limit::Fps}, {L"maxFPS", Limit::MaxFps},
        {L"minFPS", Limit::MinFps}, {L"width", Limit::Width}, {L"maxWidth", Limit::MaxWidth},
        {L"minWidth", Limit::MinWidth}, {L"height", Limit::Height}, {L"maxHeight", Limit::MaxHeight},
        {L"minHeight", Limit::MinHeight}, {L"maxSize", Limit::MaxSize},
    };
    // Case is ignored, so "maxfps" finds the same limit as "maxFPS". An unknown name gives
    // Limit::None, which applyLimit skips, so it doesn't spoil the other pairs of the record.
    for (const auto& n : kNames)
        if (stringCompareNoCase(name.c_str(), n.name) == 0)
            return n.limit;
    return Limit::None;
}

// The element count of a one-dimensional array of VT_ARRAY | elementType
// counted from 0, else -1. Malformed requests are common enough here that
// they are told apart without an exception per element.
LONG arrayLength(const VARIANT& value, VARTYPE elementType)
{
    // The type must match exactly. The result of -1 lets callers loop up to the length without a
    // separate test, since such a loop never runs.
    if (value.vt != (VT_ARRAY | elementType) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return -1;
    try {
        return VUtil::GetArrayLength(value);
    } catch (const VekException&) {
        return -1;
    }
}

// A limit's value: a string gives a one-element list and its integer, an
// array of strings the list alone, anything else neither.
struct LimitValue {
    AdditionalDeviceInfo::StringList list;
    int64_t number{0};
};

// A null string counts as empty and still gives one list element, with the number 0. The two array
// loops exclude each other, because arrayLength accepts one element type per call. In a VARIANT
// array, elements that aren't strings are left out, so the list can be shorter than the array.
LimitValue limitValue(const VARIANT& value)
{
    LimitValue out;
    if (value.vt == VT_BSTR) {
        const std::string text = kiv::platform::wideToUtf8(value.bstrVal ? value.bstrVal : L"");
        out.list.emplace_back(text);
        out.number = CLocaleNumbers::toInt64(text.c_str());
        return out;
    }
    const LONG strings = arrayLength(value, VT_BSTR);
    for (LONG i = 0; i < strings; ++i)
        out.list.emplace_back(kiv::platform::wideToUtf8(VUtil::GetElementWString(value, i)));
    const LONG variants = arrayLength(value, VT_VARIANT);
    for (LONG i = 0; i < variants; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(value, i, element.v);
        if (element.v.vt == VT_BSTR)
            out.list.emplace_back(kiv::platform::wideToUtf8(element.v.bstrVal ? element.v.bstrVal : L""));
    }
    return out;
}

// _wtoi: 32 bits, then stored as unsigned.
uint32_t limitNumber(int64_t number)
{
    // Clamped before it is narrowed: "5000000000" becomes 2147483647 instead of its low 32 bits,
    // and "-1" is stored as 4294967295.
    const int64_t clamped = std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

void applyLimit(AdditionalDeviceInfo& record, Limit limit, const LimitValue& value)
{
    const uint32_t n = limitNumber(value.number);
    // Goes back through the signed type, so that "-1" gives -1.0 and not 4294967295.0. The text
    // was parsed as an integer, so "29.97" arrives here as 29.0.
    const double fps = static_cast<double>(static_cast<int32_t>(n));
    switch (limit) {
    case Limit::None: break;
    case Limit::Formats: record.setFormats(value.list); break;
    case Limit::VideoCodecs: record.setVideoCodecs(value.list); break;
    case Limit::AudioCodecs: record.setAudioCodecs(value.list); break;
    case Limit::SampleRates: record.setSampleRates(value.list); break;
    case Limit::Channels: record.setChannels(value.list); break;
    case Limit::Bitrate: record.setBitrate(n); break;
    case Limit::MaxBitrate: record.setMaxBitrate(n); break;
    case Limit::MinBitrate: record.setMinBitrate(n); break;
    case Limit::VideoBitrate: record.setVideoBitrate(n); break;
    case Limit::MaxVideoBitrate: record.setMaxVideoBitrate(n); break;
    case Limit::MinVideoBitrate: record.setMinVideoBitrate(n); break;
    case Limit::AudioBitrate: record.setAudioBitrate(n); break;
    case Limit::MaxAudioBitrate: record.setMaxAudioBitrate(n); break;
    case Limit::MinAudioBitrate: record.setMinAudioBitrate(n); break;
    case Limit::Fps: record.setFPS(fps); break;
    case Limit::MaxFps: record.setMaxFPS(fps); break;
    case Limit::MinFps: record.setMinFPS(fps); break;
    case Limit::Width: record.setWidth(n); break;
    case Limit::MaxWidth: record.setMaxWidth(n); break;
    case Limit::MinWidth: record.setMinWidth(n); break;
    case Limit::Height: record.setHeight(n); break;
    case Limit::MaxHeight: record.setMaxHeight(n); break;
    case Limit::MinHeight: record.setMinHeight(n); break;
    // A size is a 64-bit count of bytes: read whole, not cut to 32 bits.
    case Limit::MaxSize: record.setMaxSize(static_cast<uint64_t>(value.number)); break;
    }
}

} // namespace

// Null means that the element adds no record, which holds for empty and null VARIANTs and for an
// array without elements. A value of another kind gives a record with no limit applied. Malformed
// pairs are skipped one by one, and if a name occurs twice the later pair is applied last.
std::unique_ptr<AdditionalDeviceInfo> EncodingProfileInternal::parseDeviceLimits(const VARIANT& element)
{
    if (element.vt == VT_EMPTY || element.vt == VT_NULL)
        return nullptr;
    auto record = std::make_unique<AdditionalDeviceInfo>();
    const LONG count = arrayLength(element, VT_VARIANT);
    if (count < 0)
        return record; // no array of pairs
    if (count == 0)
        return nullptr;
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair;
        VUtil::GetElement_VARIANT(element, i, pair.v);
        // A pair is a [name, value] VARIANT array with a string name.
        if (arrayLength(pair.v, VT_VARIANT) < 2)
            continue;
        HeldVariant name, value;
        VUtil::GetElement_VARIANT(pair.v, 0, name.v);
        if (name.v.vt != VT_BSTR || !name.v.bstrVal || SysStringLen(name.v.bstrVal) == 0)
            continue;
        VUtil::GetElement_VARIANT(pair.v, 1, value.v);
        applyLimit(*record, limitNamed(std::wstring(name.v.bstrVal, SysStringLen(name.v.bstrVal))),
                   limitValue(value.v));
    }
    return record;
}

// The settings are replaced as a whole, and device-limit elements for which parseDeviceLimits
// returns null are left out. The vector of records owns them until they are moved into the
// profile.
void EncodingProfileInternal::setDeviceProfile(const std::wstring& destination, const VARIANT& settings,
                                               const VARIANT& deviceLimits, bool audioOnly)
{
    // Everything is read before anything is replaced, so a request that
    // fails leaves the earlier profile whole.
    Settings incoming = VUtil::toStringAMapNarrow(settings, true);
    std::vector<std::unique_ptr<AdditionalDeviceInfo>> records;
    // Only a VARIANT array holds device-limit elements.
    const LONG count = arrayLength(deviceLimits, VT_VARIANT);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(deviceLimits, i, element.v);
        if (auto record = parseDeviceLimits(element.v))
            records.push_back(std::move(record));
    }

    m_audioOnly = audioOnly;
    m_destination = kiv::platform::wideToUtf8(destination);
    m_settings.swap(incoming);
    for (auto& record : records)
        m_deviceLimits.push_back(std::move(record));
    // Must follow the swap, because it reads and corrects the new settings.
    clampFallbackCount();
}

// Forces the requested number of fallback streams into 0 to kMaxFallbackStreams, which bounds the
// loop in checkFallbackStreams. A request of "-2", for example, is stored again as "0". A missing
// setting stays missing.
void EncodingProfileInternal::clampFallbackCount()
{
    const char* text = setting(keys::kNeedLowBitrateStream);
    if (!text)
        return;
    const int32_t count = CLocaleNumbers::toInt(text);
    const int32_t clamped = std::clamp(count, 0, kMaxFallbackStreams);
    if (clamped == count)
        return;
    logWarn(L"EncodingProfileInternal::setDeviceProfile : needLowBitrateStream %s clamped to %d", text, clamped);
    setSetting(keys::kNeedLowBitrateStream, std::to_string(clamped));
}

// --- output preparation ---------------------------------------------------------

void EncodingProfileInternal::prepareOutputDescription(kiv::streamer::OutputStreamDescription* output,
                                                       kiv::streamer::MediumDescription* outputMedium,
                                                       kiv::streamer::InputStreamDescription* input,
                                                       kiv::streamer::MediumDescription* sourceMedium)
{
    // Notes gathered by noteValue are flushed on both ways out, so a failed preparation still
    // reports the values it adjusted before the exception goes on to the caller.
    try {
        init(output, outputMedium, input);
        normalizeCodecNames(output, outputMedium);

        const char* live = setting(keys::kForceLive);
        // Only the exact text "1" forces live mode, and it marks source and output alike.
        if (live && std::strcmp(live, "1") == 0) {
            sourceMedium->setLive(true);
            outputMedium->setLive(true);
        }
        if (!input->hasVideo())
            output->getVideoDescription()->setCodec("none");
        // OutputPluginDriver takes the codec name "none" as a sign that there is no audio codec to
        // match.
        if (!input->hasAudio())
            output->getAudioDescription()->setCodec("none");

        // A transport stream keeps the bitrate, size and extension of its source, so nothing is
        // chosen for audio or video. The extension and length are also stored as metadata.
        if (input->getType() == kiv::streamer::TRANSPORT_STREAM) {
            const uint64_t sourceBitrate = sourceMedium->getBitrate();
            if (sourceBitrate > UINT32_MAX)
                noteValue("source bitrate " + std::to_string(sourceBitrate) + " clamped");
            // The source bitrate is 64 bits wide; a larger value is held at the 32-bit maximum
            // instead of wrapping to a small one.
            m_totalBitrate = static_cast<uint32_t>(std::min<uint64_t>(sourceBitrate, UINT32_MAX));
            outputMedium->setSize(sourceMedium->getSize());
            outputMedium->setExtension(sourceMedium->getExtension());
            outputMedium->setMetadata(keys::kForceExtension, sourceMedium->getExtension());
            outputMedium->setMetadata(keys::kForceContentLength,
                                      CLocaleNumbers::fixed(static_cast<double>(sourceMedium->getSize())).c_str());
        } else {
            chooseAudio(output, input);
            if (input->hasVideo() && !m_audioOnly)
                prepareVideo(output, input);
            // Cleared before the sum below, so that an audio-only stream counts just its audio
            // bitrate.
            if (m_audioOnly)
                output->getVideoDescription()->setBitrate(0);
            // Added in 64 bits, since the sum of two bitrates may not fit into 32.
            const int64_t total = int64_t{output->getVideoDescription()->getBitrate()} +
                                  output->getAudioDescription()->getBitrate();
            m_totalBitrate = static_cast<uint32_t>(std::clamp<int64_t>(total, 0, UINT32_MAX));
            // Milliseconds times bit/s over 8000: bytes; the product saturates.
            uint64_t product = 0;
            if (__builtin_mul_overflow(sourceMedium->getDuration(), uint64_t{m_totalBitrate}, &product))
                product = std::numeric_limits<uint64_t>::max();
            // For example, 60000 ms at 2000000 bit/s gives 120000000000 / 8000 = 15000000 bytes.
            const double size = static_cast<double>(product) / 8000.0;
            outputMedium->setSize(size >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                                  : static_cast<uint64_t>(size));
            output->setStreamText(m_destination.c_str());
        }
        logProfileInfo(output, outputMedium, input);
    } catch (...) {
        flushNotes();
        throw;
    }
    flushNotes();
}

// Reduces the requested fallback bitrates to those worth encoding on this machine and writes the
// result back into the settings, renumbered from 1. It compares against m_totalBitrate, so the
// output must have been prepared first. Without a positive count nothing is changed.
void EncodingProfileInternal::checkFallbackStreams(kiv::streamer::OutputStreamDescription*)
{
    const char* countText = setting(keys::kNeedLowBitrateStream);
    const int32_t count = countText ? CLocaleNumbers::toInt(countText) : 0;
    if (count <= 0)
        return;
    const double total = m_totalBitrate;
    // The set drops duplicates and sorts ascending, which the thinning below relies on.
    std::set<uint32_t> kept;
    for (int32_t n = 1; n <= count; ++n) {
        const std::string key = std::string(keys::kLowVideoBitrate) + std::to_string(n);
        const char* text = setting(key.c_str());
        // Gaps in the numbering are allowed; the survivors are renumbered at the end.
        if (!text)
            continue;
        const int32_t value = CLocaleNumbers::toInt(text);
        if (value <= 0) {
            noteValue(key + "=" + text + " (fallback dropped)");
            continue;
        }
        const double v = static_cast<uint32_t>(value);
        // A fallback within 5 percent of the main stream is left out, as it would add next to
        // nothing. With a total of 1000000, a value of 960000 goes and 900000 stays.
        if (v > 1.05 * total || v < 0.95 * total)
            kept.insert(static_cast<uint32_t>(value));
    }

    uint32_t logical = 1, cores = 1, packages = 1;
    const int status = m_topology(logical, cores, packages);
    logInfo(L"EncodingProfileInternal::checkFallbackStreams : %u cores, HT status %u, PI %f", cores,
            static_cast<unsigned>(status), m_performanceIndex);
    // The larger limit needs at least two cores, a status above 3 and a performance index above
    // 20.0, so the default index of 10.0 always gives 3.
    const int64_t keep = cores >= 2 && status > 3 && m_performanceIndex > 20.0 ? 4 : 3;
    // Removal starts at the second lowest bitrate, so the lowest and the highest ones survive.
    // With 300000, 500000, 800000 and 1200000 and a limit of 3, remove starts at 2: 500000 and
    // 800000 go, leaving 300000 and 1200000.
    for (int64_t remove = static_cast<int64_t>(kept.size()) - keep + 1; remove > 0 && kept.size() > 1; --remove) {
        const auto second = std::next(kept.begin());
        logInfo(L"EncodingProfileInternal::checkFallbackStreams : disabling fallback %u", *second);
        kept.erase(second);
    }

    // The count is what tells a reader how many numbered entries are valid. Entries above it may
    // remain from the request and must be ignored.
    setSetting(keys::kNeedLowBitrateStream, std::to_string(kept.size()));
    uint32_t n = 1;
    for (const uint32_t value : kept)
        setSetting(std::string(keys::kLowVideoBitrate) + std::to_string(n++), std::to_string(value));
}

} // namespace kiv::streamerclient
