#pragma once
// A real camera, or the picture of one input of a capture card, read from a
// V4L2 node through libavdevice. A camera offers what the simulated webcam
// offers: one output pin "Capture" of raw YUY2 or RGB24 720x480 pictures,
// scaled from whatever size and pixel format the device gives, with times
// measured from the start of play. A card offers what the simulated raw card
// offers: the inputs "Analog Video In" and "Analog Audio In" (from its
// tuner) and the outputs "Video Capture" and "Audio Capture" (16-bit PCM,
// 48 kHz stereo); its sound is silence, since the machine's sound cards are
// not read. An encoder (a card listed as its own encoder, having no
// hardware one) has the card's inputs and one output "MPEG-2 Program": the
// card's pictures and sound encoded in software, pushed as the packets of a
// program stream. The device is opened when the graph runs, so that
// a node another program streams from fails the run with kDeviceInUse and
// one that vanished with kDeviceGone; a device unplugged while it plays
// ends the stream.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/SoftwareMpegEncoder.h"
#include "kiv/platform/capture/StreamingThreads.h"

#include <chrono>
#include <memory>

struct AVFormatContext;

namespace kiv {
namespace capture {

class V4l2CaptureFilter : public BaseFilter {
public:
    enum class Form { Camera, Card, Encoder };
    V4l2CaptureFilter(std::wstring name, std::string node, int input, Form form = Form::Camera);
    ~V4l2CaptureFilter() override;

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    bool isSource() const override { return true; }
    HRESULT run() override;
    HRESULT stop() override;

    const std::string& node() const { return m_node; }
    int input() const { return m_input; }

private:
    /// How long a reader waits before it asks the device again for a picture.
    static constexpr std::chrono::milliseconds kPictureWait{5};

    void play(AVFormatContext* format, MediaType raw);
    /// Hands a raw picture or sound block on: as it is, or encoded.
    void send(Pin* pin, MediaSample& sample, bool sound);
    void playSilence(MediaType raw);

    const std::string m_node;
    const int m_input;
    const Form m_form;
    Pin* m_videoIn{nullptr};
    Pin* m_out{nullptr};
    Pin* m_audioOut{nullptr};
    std::chrono::steady_clock::time_point m_start;
    StreamingThreads m_threads;
    std::unique_ptr<SoftwareMpegEncoder> m_encoder;
};

} // namespace capture
} // namespace kiv
