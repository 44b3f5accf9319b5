#pragma once
// A real camera, or the picture of one input of a capture card, read from a
// V4L2 node through libavdevice. It offers what the simulated webcam offers:
// one output pin "Capture" of raw YUY2 or RGB24 720x480 pictures, scaled
// from whatever size and pixel format the device gives, with times measured
// from the start of play. The device is opened when the graph runs, so that
// a node another program streams from fails the run with kDeviceInUse and
// one that vanished with kDeviceGone; a device unplugged while it plays
// ends the stream.

#include "kiv/platform/capture/BaseFilter.h"

#include <atomic>
#include <mutex>
#include <thread>

struct AVFormatContext;

namespace kiv {
namespace capture {

class V4l2CaptureFilter : public BaseFilter {
public:
    V4l2CaptureFilter(std::wstring name, std::string node, int input);
    ~V4l2CaptureFilter() override;

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    bool isSource() const override { return true; }
    HRESULT run() override;
    HRESULT stop() override;

    const std::string& node() const { return m_node; }
    int input() const { return m_input; }

private:
    void play(AVFormatContext* format, MediaType raw);
    void stopThread();

    const std::string m_node;
    const int m_input;
    Pin* m_out{nullptr};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace capture
} // namespace kiv
