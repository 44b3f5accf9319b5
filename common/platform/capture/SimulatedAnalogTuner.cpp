/*
 * Simulates an analog tuner by mapping the channel number to a file in a folder. The lock guards
 * the channel, which may be set while another thread asks for the file.
 */
#include "kiv/platform/capture/SimulatedAnalogTuner.h"
#include "kiv/platform/capture/CaptureResults.h"

#include <sys/stat.h>

namespace kiv {
namespace capture {

SimulatedAnalogTuner::SimulatedAnalogTuner(std::wstring name, std::string folder)
    : BaseFilter(std::move(name)), m_folder(std::move(folder))
{
    addPin(L"Analog Video", PinDirection::Output);
    addPin(L"Analog Audio", PinDirection::Output);
}

HRESULT SimulatedAnalogTuner::putChannel(int32_t channel)
{
    if (channel <= 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_channel = channel;
    return S_OK;
}

int32_t SimulatedAnalogTuner::channel() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channel;
}

bool SimulatedAnalogTuner::signalPresent() const
{
    // Called without m_lock held, because channelFileFor takes it and a std::mutex cannot be
    // locked twice by one thread.
    const std::string file = channelFileFor(*pins().front());
    struct stat info;
    return !file.empty() && ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

std::vector<MediaType> SimulatedAnalogTuner::mediaTypes(const Pin& pin) const
{
    MediaType type;
    // Relies on the constructor adding the video pin first.
    type.majorType = &pin == pins()[0] ? guids::kMediaAnalogVideo : guids::kMediaAnalogAudio;
    return {type};
}

HRESULT SimulatedAnalogTuner::checkMediaType(const Pin& pin, const MediaType& type)
{
    return type.majorType == mediaTypes(pin).front().majorType ? S_OK : kTypeNotAccepted;
}

std::string SimulatedAnalogTuner::channelFileFor(const Pin& output) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Zero or below means not tuned and gives an empty name; channel 5 in folder /tv gives
    // /tv/ch5.mpg.
    if (m_channel <= 0)
        return std::string();
    return m_folder + "/ch" + std::to_string(m_channel) + ".mpg";
}

} // namespace capture
} // namespace kiv
