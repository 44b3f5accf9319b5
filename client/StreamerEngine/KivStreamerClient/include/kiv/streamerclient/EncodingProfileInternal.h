#pragma once
// The engine host's record of how one stream is produced: the device
// profile of the request (destination, settings, device limits, audio-only
// flag) and the streaming profile's figures. It is the MapGeneric through
// which the adaptor, the transcoders and the output plug-in read the
// settings, and it fills the output stream description and output medium
// before the output side is built.
//
// "needLowBitrateStream" is clamped to 0..4 as soon as the settings are
// read: the encoder holds four fallbacks at most, and the fallbacks are
// trimmed only when video is encoded.

#include "kiv/streamerclient/StreamingProfile.h"

#include "kiv/streamer/AdditionalDeviceInfo.h"
#include "kiv/streamer/MapGeneric.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv::streamerclient {

class EncodingProfileInternal : public kiv::streamer::MapGeneric, public StreamingProfile {
public:
    /// The processor topology: status code 1 to 7 with the logical, core
    /// and package counts (the system information's by default).
    using CpuTopologyQuery = std::function<int(uint32_t& logical, uint32_t& cores, uint32_t& packages)>;

    /// Most fallback streams the encoder holds.
    static constexpr int kMaxFallbackStreams = 4;

    /// Empty destination, settings and limits; the performance index is 10,
    /// or the number of "kiv.streaming.performanceIndex" under
    /// "SOFTWARE\Dorvane\Kiv\Config" when that value exists (0.0 when it is
    /// not a number).
    explicit EncodingProfileInternal(CpuTopologyQuery topology = CpuTopologyQuery());
    ~EncodingProfileInternal() override;
    EncodingProfileInternal(const EncodingProfileInternal&) = delete;
    EncodingProfileInternal& operator=(const EncodingProfileInternal&) = delete;

    /// The setting under the key (any case), or null.
    const char* getValue(const char* key) override;
    virtual double getPerformanceIndex();
    virtual int32_t getCropTop();
    virtual int32_t getCropBottom();
    virtual int32_t getCropLeft();
    virtual int32_t getCropRight();
    /// Always 0. Nothing here calls it: it holds its place in the virtual
    /// table, whose order is fixed.
    virtual int32_t getReserved();

    /// The device profile of a start or update: the settings replace the
    /// earlier ones, the limits' records are added to the earlier ones.
    /// settings must be an array of name/value pairs, else
    /// VekInvalidParameterException "Variant passed to VUtil::toStringAMap
    /// is not an array" and nothing changes.
    void setDeviceProfile(const std::wstring& destination, const VARIANT& settings, const VARIANT& deviceLimits,
                          bool audioOnly);
    /// Fills the fresh output description and the output medium (a copy of
    /// the source medium) from the settings, the input and the source
    /// medium. Throws what StreamingProfile::init throws, before anything
    /// else is prepared.
    void prepareOutputDescription(kiv::streamer::OutputStreamDescription* output,
                                  kiv::streamer::MediumDescription* outputMedium,
                                  kiv::streamer::InputStreamDescription* input,
                                  kiv::streamer::MediumDescription* sourceMedium);
    /// Keeps the fallbacks that differ from the total bitrate by more than
    /// 5 %, as many as the machine can encode, and writes them back
    /// renumbered in ascending order.
    void checkFallbackStreams(kiv::streamer::OutputStreamDescription* output) override;

    /// One record of a device-limit element: null for an empty element, a
    /// record with empty lists and zero limits for one that is no array of
    /// pairs.
    static std::unique_ptr<kiv::streamer::AdditionalDeviceInfo> parseDeviceLimits(const VARIANT& element);

    /// The records, owned by the profile, for the stream decoder.
    std::vector<kiv::streamer::AdditionalDeviceInfo*> getDeviceLimits() const;
    /// UTF-8.
    const std::string& getDestination() const { return m_destination; }

private:
    /// Writes a setting under the lower-cased key.
    void setSetting(const std::string& key, const std::string& value);
    /// Brings "needLowBitrateStream" into 0..4.
    void clampFallbackCount();

    std::string m_destination;
    std::vector<std::unique_ptr<kiv::streamer::AdditionalDeviceInfo>> m_deviceLimits;
    CpuTopologyQuery m_topology;
};

} // namespace kiv::streamerclient
