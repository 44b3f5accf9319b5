#pragma once
// The simulated devices of the machine, read from
// $KIV_ROOT/ProgramData/Dorvane/SimulatedDevices/devices.xml:
//   <devices>
//     <device category="bdatuner" name="Kiv DVB-T Tuner"
//             path="@device:sim:#vid_k1v&amp;pid_0002#1#{...}" folder="dvbt"/>
//   </devices>
// category is one of tvtuner, tvaudio, crossbar, capture, encoder,
// multiplexer, networkprovider, bdatuner, bdareceiver, audioinput,
// videoinput, filter (a filter registered on its own), videocompressor,
// audiocompressor; folder (relative to the file's folder, or absolute) holds the
// device's channel files. A capture device may say output="mpeg" (a program
// stream pin instead of raw pins); a video input (webcam) plays file="…" of
// its folder ("webcam.mpg" when unset) in a loop, an audio input (sound
// card) the audio of file="…" ("sound.mpg" when unset). Device paths are kept in
// lower case. For the video control, an encoder may say standalone="1" (it
// builds with any tuner), and a device fail="build" or fail="run" (the video
// control's Build or Run with it fails), so that callers reach their fallbacks.
//
// The machine's V4L2 capture nodes come after the file's devices, looked for
// anew at each call (a device plugged in or out shows at the next look): each
// camera input of a node is a video input (webcam), each tuner input a
// capture card, named "<card> <input>" with the path "@device:v4l2:<node>#<input>",
// with a TV tuner, a crossbar and an encoder of the same path named
// "<card> <input> Tuner", "<card> <input> Crossbar" and "<card> <input>
// Encoder" (the card's software MPEG encoder, since V4L2 cards have none).

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/Guid.h"

#include <string>
#include <vector>

namespace kiv {
namespace capture {

struct DeviceMoniker {
    Guid category;
    std::wstring friendlyName;
    std::wstring devicePath;
    std::string folder;
    bool mpegOutput{false};
    std::string file;
    bool standalone{false};
    bool failBuild{false};
    bool failRun{false};
    std::string v4l2Node; ///< a V4L2 device's node, empty for a simulated one
    int v4l2Input{-1};
    bool v4l2Tuner{false};
    int v4l2TunerIndex{0};

    /// A new filter for the device: the simulated tuner, crossbar, capture
    /// card or webcam of its category, a plain filter for the other roles.
    FilterRef bind() const;
};

class DeviceCatalogue {
public:
    /// The catalogue file's path.
    static std::string cataloguePath();
    /// The devices of a category: the file's, in file order (none when the
    /// file is missing or unreadable), then the V4L2 ones.
    static std::vector<DeviceMoniker> devices(const Guid& category);
    /// The category of a catalogue name, or the null identifier.
    static Guid categoryOf(const std::string& name);

private:
    static std::vector<DeviceMoniker> simulatedDevices(const Guid& category);
};

} // namespace capture
} // namespace kiv
