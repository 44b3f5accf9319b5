#pragma once
// Helpers of the codec plug-in tests: stream descriptions to fill, a
// parameter map, media generated with the ffmpeg program, and a module log
// read back.

#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/CBBLog.h"

#include "TempRoot.h"

#include <map>
#include <memory>
#include <string>

namespace codectest {

/// Parameters looked up lower-cased, as the engine's map does.
class Params : public kiv::streamer::MapGeneric {
public:
    Params() = default;
    Params(std::initializer_list<std::pair<const std::string, std::string>> values)
    {
        for (const auto& v : values)
            set(v.first, v.second);
    }
    void set(const std::string& key, const std::string& value) { m_values[lower(key)] = value; }
    const char* getValue(const char* key) override
    {
        auto it = m_values.find(lower(key ? key : ""));
        return it == m_values.end() ? nullptr : it->second.c_str();
    }

private:
    static std::string lower(std::string s)
    {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }
    std::map<std::string, std::string> m_values;
};

/// A module logger at DEBUG whose text is read back.
class LogCapture {
public:
    LogCapture() : m_log(std::make_shared<CBBLog>(L"CodecTest.log", false, 0x800000))
    {
        m_log->setLogLevel(4);
        setModuleLogger(m_log);
    }
    ~LogCapture() { setModuleLogger(nullptr); }
    /// Everything logged so far; the logger is closed.
    std::string text()
    {
        if (m_log) {
            setModuleLogger(nullptr);
            m_log.reset();
        }
        return readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/CodecTest.log");
    }

private:
    TempRoot m_root;
    std::shared_ptr<CBBLog> m_log;
};

/// A folder of generated media, made once per test program.
class Media {
public:
    /// The folder; empty when ffmpeg is missing.
    static const std::string& folder();
    /// Makes name in the folder with "ffmpeg -y <arguments> <path>" unless it
    /// exists; its path, or empty when ffmpeg failed.
    static std::string make(const std::string& name, const std::string& arguments);
    /// The fixtures every core test uses.
    static std::string mp4();      ///< 2 s 320x240 25 fps h264 + 44.1 kHz stereo aac
    static std::string mkv();      ///< 2 s mpeg4 + mp3
    static std::string flac();     ///< 2 s 44.1 kHz mono
    static std::string mp3();      ///< 2 s 44.1 kHz stereo
    static std::string ts();       ///< 2 s mpeg2video + mp2, 25 fps
    static std::string aviTwoAudio(); ///< 2 s mjpeg + pcm 44.1 kHz + pcm 48 kHz
    static std::string tsH264();   ///< 2 s h264 + aac in MPEG-TS
    static std::string twoVideoRates(); ///< two 160x120 mpeg4 streams, 50 then 25 fps
};

/// A WAV file of silence with the given channel count (any, unchecked).
std::string wavWithChannels(const std::string& path, int channels);

/// Writes bytes to path.
void writeFile(const std::string& path, const std::string& bytes);

} // namespace codectest
