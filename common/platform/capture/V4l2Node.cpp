/*
 * Talks to one V4L2 device node through a descriptor that the object owns from construction to
 * destruction. Requests go through control(), which keeps the error of the last failure for
 * callers to look at. inputs() opens a temporary node for each videoN entry of a folder and lists
 * the inputs of those that can stream captured video. The tuner calls turn kHz into the driver's
 * own frequency unit, which is asked for anew at each tuning.
 */
#include "kiv/platform/capture/V4l2Node.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kiv {
namespace capture {

namespace {

/// The number of a "videoN" name, or -1 for any other name.
int videoNumber(const char* name)
{
    // A bare "video" has no number and is refused; "video12" gives 12.
    if (std::strncmp(name, "video", 5) != 0 || !name[5])
        return -1;
    int number = 0;
    for (const char* c = name + 5; *c; ++c) {
        // The limit is tested before each multiplication, so the result stays at or below 1000009
        // and cannot overflow an int.
        if (*c < '0' || *c > '9' || number > 100000)
            return -1;
        number = number * 10 + (*c - '0');
    }
    return number;
}

std::string textOf(const uint8_t* bytes, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    // A driver text may fill its whole field without a closing zero, so the length is bounded by
    // the field size.
    return std::string(text, strnlen(text, size));
}

} // namespace

V4l2Node::V4l2Node(const std::string& path)
{
    // Non-blocking, and not inherited by programs this process executes.
    m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
}

V4l2Node::~V4l2Node()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool V4l2Node::control(unsigned long request, void* argument)
{
    // m_error is left alone here, so it still tells why the open failed.
    if (m_fd < 0)
        return false;
    int result;
    // A signal can interrupt the call before it is done; that is no failure, so it is repeated.
    do
        result = ::ioctl(m_fd, request, argument);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

// Gives an empty list when the folder cannot be opened.
std::vector<V4l2Input> V4l2Node::inputs(const std::string& folder)
{
    std::vector<std::pair<int, std::string>> nodes;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const int number = videoNumber(entry->d_name);
            if (number >= 0)
                nodes.emplace_back(number, folder + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    // Sorted by number, so video2 comes before video10, which order by name would reverse.
    std::sort(nodes.begin(), nodes.end());
    std::vector<V4l2Input> out;
    for (const auto& entry : nodes) {
        V4l2Node node(entry.second);
        v4l2_capability caps{};
        // A node that could not be opened fails here too and is skipped.
        if (!node.control(VIDIOC_QUERYCAP, &caps))
            continue;
        // A node's own capabilities, not those of the whole device it is part of.
        const uint32_t own = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
        if (!(own & V4L2_CAP_VIDEO_CAPTURE) || !(own & V4L2_CAP_STREAMING))
            continue;
        // Bounded: a driver answers EINVAL past its last input.
        for (uint32_t index = 0; index < 64; ++index) {
            v4l2_input input{};
            input.index = index;
            if (!node.control(VIDIOC_ENUMINPUT, &input))
                break;
            V4l2Input found;
            found.node = entry.second;
            found.card = textOf(caps.card, sizeof caps.card);
            found.index = static_cast<int>(index);
            found.name = textOf(input.name, sizeof input.name);
            found.tuner = input.type == V4L2_INPUT_TYPE_TUNER;
            // Sockets of a card are V4L2_INPUT_TYPE_CAMERA too; they take an
            // analog standard or digital timings, which a camera has not.
            found.camera = input.type == V4L2_INPUT_TYPE_CAMERA && input.std == 0 &&
                           !(input.capabilities & (V4L2_IN_CAP_STD | V4L2_IN_CAP_DV_TIMINGS));
            found.tunerIndex = static_cast<int>(input.tuner);
            out.push_back(found);
        }
    }
    return out;
}

bool V4l2Node::selectInput(int input)
{
    // The request takes a pointer to an int, which the driver may write to, hence the local copy.
    int index = input;
    return control(VIDIOC_S_INPUT, &index);
}

// Hertz per step of the driver's frequency value, or 0 when the tuner cannot be queried.
double V4l2Node::unitHz(int tuner)
{
    v4l2_tuner info{};
    info.index = static_cast<uint32_t>(tuner);
    if (!control(VIDIOC_G_TUNER, &info))
        return 0;
    return (info.capability & V4L2_TUNER_CAP_LOW) ? 62.5 : 62500.0;
}

bool V4l2Node::setFrequency(int tuner, uint32_t kHz)
{
    const double unit = unitHz(tuner);
    if (unit <= 0)
        return false;
    v4l2_frequency frequency{};
    frequency.tuner = static_cast<uint32_t>(tuner);
    frequency.type = V4L2_TUNER_ANALOG_TV;
    // Rounded to the nearest step: 55250 kHz is 884 steps of 62500 Hz, or 884000 steps of 62.5 Hz.
    frequency.frequency = static_cast<uint32_t>(kHz * 1000.0 / unit + 0.5);
    return control(VIDIOC_S_FREQUENCY, &frequency);
}

// The driver's reading as it stands. A failed query gives -1, which keeps 0 free as a real
// reading.
int V4l2Node::signal(int tuner)
{
    v4l2_tuner info{};
    info.index = static_cast<uint32_t>(tuner);
    if (!control(VIDIOC_G_TUNER, &info))
        return -1;
    return static_cast<int>(info.signal);
}

} // namespace capture
} // namespace kiv
