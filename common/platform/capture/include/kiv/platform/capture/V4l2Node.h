#pragma once
// One V4L2 device node (/dev/videoN) of the machine, spoken to through its
// ioctls: what it is (VIDIOC_QUERYCAP), its inputs (VIDIOC_ENUMINPUT), and
// for an analog tuner input the frequency it is tuned to (VIDIOC_S_FREQUENCY)
// and the signal it reads there (VIDIOC_G_TUNER). The picture itself is read
// through libavdevice (V4l2CaptureFilter). A node another program holds or
// that vanished answers with its errno, never more.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

struct V4l2Input {
    std::string node;    ///< "/dev/video0"
    std::string card;    ///< the driver's card name ("vivid")
    int index{0};        ///< the input's index on its node
    std::string name;    ///< the input's own name ("Webcam 0", "TV 1")
    bool tuner{false};   ///< V4L2_INPUT_TYPE_TUNER
    bool camera{false};  ///< a camera: no analog standard, no HDMI timings
    int tunerIndex{0};   ///< the tuner behind a tuner input
};

class V4l2Node {
public:
    /// Every input of every video node in folder (/dev) that captures
    /// video, by node then input order; nodes that cannot be opened or that
    /// do not capture are left out.
    static std::vector<V4l2Input> inputs(const std::string& folder = "/dev");

    /// Opens path for reading and control, without blocking.
    explicit V4l2Node(const std::string& path);
    ~V4l2Node();
    V4l2Node(const V4l2Node&) = delete;
    V4l2Node& operator=(const V4l2Node&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /// The errno of the last failure (ENOENT: gone; EBUSY: held elsewhere).
    int error() const { return m_error; }

    /// Makes input the one the node captures from.
    bool selectInput(int input);
    /// Tunes the tuner to kHz; the tuner's own unit (62.5 kHz or 62.5 Hz)
    /// is taken from its capabilities.
    bool setFrequency(int tuner, uint32_t kHz);
    /// The signal strength the tuner reads where it is tuned, 0 (none) to
    /// 65535 (best), or -1 when it cannot be read.
    int signal(int tuner);

private:
    bool control(unsigned long request, void* argument);
    /// Hertz per unit of the tuner's frequencies; 0 when it has none.
    double unitHz(int tuner);

    int m_fd{-1};
    int m_error{0};
};

} // namespace capture
} // namespace kiv
