#pragma once
// Building stream requests for the profile tests: settings and device
// limits as the bus delivers them (VARIANT arrays of name/value pairs), the
// input stream the decoder would offer, and a log that can be read back.

#include "kiv/streamerclient/EncodingProfileInternal.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace profiletest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline std::wstring wide(const std::string& s) { return kiv::platform::utf8ToWide(s); }

/// A VARIANT array of [name, value] string pairs.
inline void putPairs(VARIANT& out, const Pairs& pairs)
{
    VUtil::CreateVariantArray(out, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), wide(pairs[i].first), wide(pairs[i].second));
}

/// The settings every test starts from: a 640x480 mpeg4/mp3 FLV profile.
inline Pairs videoSettings()
{
    return {{"x", "640"},           {"y", "480"},          {"videoCodec", "mpeg4"}, {"audioCodec", "mp3"},
            {"videoExtension", "flv"}, {"videoContainer", "flv"}, {"bitrate", "1000000"}};
}

/// Pairs with the named entries replaced or added; a value of null removes one.
inline Pairs with(Pairs base, const std::vector<std::pair<std::string, const char*>>& changes)
{
    for (const auto& change : changes) {
        bool found = false;
        for (auto it = base.begin(); it != base.end(); ++it) {
            if (it->first != change.first)
                continue;
            found = true;
            if (change.second)
                it->second = change.second;
            else
                base.erase(it);
            break;
        }
        if (!found && change.second)
            base.emplace_back(change.first, change.second);
    }
    return base;
}

/// A raw (decoded) input stream.
struct RawInput {
    kiv::streamer::InputStreamDescriptionInternal d;
    RawInput(int width, int height, double fps, bool audio = true)
    {
        d.getVideoDescription()->setCodec("raw");
        d.getVideoDescription()->setWidth(width);
        d.getVideoDescription()->setHeight(height);
        d.getVideoDescription()->setFrameRate(fps);
        if (audio) {
            d.getAudioDescription()->setCodec("raw");
            d.getAudioDescription()->setSampleRate(44100);
            d.getAudioDescription()->setChannels(2);
        }
    }
};

/// A profile whose performance index, topology and settings a test sets.
class TestProfile : public kiv::streamerclient::EncodingProfileInternal {
public:
    explicit TestProfile(uint32_t cores = 1, int status = 3)
        : EncodingProfileInternal([this](uint32_t& logical, uint32_t& c, uint32_t& packages) {
              logical = m_cores;
              c = m_cores;
              packages = 1;
              return m_status;
          }),
          m_cores(cores), m_status(status)
    {
    }
    void setPerformanceIndex(double index) { m_performanceIndex = index; }
    void setTotalBitrate(uint32_t bitrate) { m_totalBitrate = bitrate; }
    void setTargetAspect(double aspect) { m_crop.targetAspect = aspect; }
    void setTopology(uint32_t cores, int status)
    {
        m_cores = cores;
        m_status = status;
    }
    /// setDeviceProfile with pairs as settings and no limits.
    void use(const Pairs& settings, bool audioOnly = false, const std::wstring& destination = L"")
    {
        HeldVariant s, limits;
        putPairs(s.v, settings);
        setDeviceProfile(destination, s.v, limits.v, audioOnly);
    }

private:
    uint32_t m_cores;
    int m_status;
};

/// One stream set-up: the fresh output, the output medium and the source.
struct Prepared {
    kiv::streamer::OutputStreamDescriptionInternal output;
    kiv::streamer::MediumDescriptionInternal outputMedium;
    kiv::streamer::MediumDescriptionInternal source;
    void run(TestProfile& profile, kiv::streamer::InputStreamDescription& input)
    {
        profile.prepareOutputDescription(&output, &outputMedium, &input, &source);
    }
    kiv::streamer::VideoPacketDescription* video() { return output.getVideoDescription(); }
    kiv::streamer::AudioPacketDescription* audio() { return output.getAudioDescription(); }
};

/// A module logger at DEBUG in a fresh root, whose text is read back.
class LogCapture {
public:
    LogCapture() : m_log(std::make_shared<CBBLog>(L"ProfileTest.log", false, 0x800000))
    {
        m_log->setLogLevel(4);
        setModuleLogger(m_log);
    }
    ~LogCapture() { setModuleLogger(nullptr); }
    /// Everything logged so far (the logger is closed).
    std::string text()
    {
        if (m_log) {
            setModuleLogger(nullptr);
            m_log.reset();
        }
        return readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/ProfileTest.log");
    }
    /// How often needle occurs in the log.
    std::size_t count(const std::string& needle)
    {
        const std::string all = text();
        std::size_t n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }
    const std::string& root() const { return m_root.path(); }

private:
    TempRoot m_root;
    std::shared_ptr<CBBLog> m_log;
};

} // namespace profiletest
