/*
 * Lists capture devices by category and makes filters from them. The list joins simulated devices,
 * described in devices.xml, with inputs found on V4L2 nodes; both become monikers, plain records
 * that hold what bind() needs later. bind() picks the filter class from the moniker's category and
 * from whether it names a V4L2 node. No filter is made while listing.
 */
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/ChannelSourceFilter.h"
#include "kiv/platform/capture/SimulatedAnalogTuner.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SimulatedCrossbar.h"
#include "kiv/platform/capture/V4l2AnalogTuner.h"
#include "kiv/platform/capture/V4l2CaptureFilter.h"
#include "kiv/platform/capture/V4l2Node.h"

#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cwctype>

namespace kiv {
namespace capture {

namespace {

// Category names as devices.xml spells them. The comparison is exact, so "TvTuner" does not match
// "tvtuner".
const struct {
    const char* name;
    const Guid* category;
} kCategories[] = {
    {"tvtuner", &guids::kCategoryTvTuner},
    {"tvaudio", &guids::kCategoryTvAudio},
    {"crossbar", &guids::kCategoryCrossbar},
    {"capture", &guids::kCategoryCapture},
    {"encoder", &guids::kCategoryEncoder},
    {"multiplexer", &guids::kCategoryMultiplexer},
    {"networkprovider", &guids::kCategoryBdaNetworkProvider},
    {"bdatuner", &guids::kCategoryBdaNetworkTuner},
    {"bdareceiver", &guids::kCategoryBdaReceiver},
    {"audioinput", &guids::kCategoryAudioInput},
    {"videoinput", &guids::kCategoryVideoInput},
    {"filter", &guids::kCategoryLegacyFilter},
    {"videocompressor", &guids::kCategoryVideoCompressor},
    {"audiocompressor", &guids::kCategoryAudioCompressor},
};

// Gives "/a/b" for "/a/b/devices.xml" and "." for a bare file name, so that "/" and a relative
// folder can be appended to the result.
std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

} // namespace

// The order of the tests matters: monikers with a V4L2 node are used up first, so the category
// tests further down see simulated devices only.
FilterRef DeviceMoniker::bind() const
{
    if (!v4l2Node.empty() && category == guids::kCategoryTvTuner)
        return std::make_shared<V4l2AnalogTuner>(friendlyName, v4l2Node, v4l2Input, v4l2TunerIndex);
    // The node's input is chosen by the device's path, so the crossbar of a
    // V4L2 tuner input has only the tuner's connectors: it routes the tuner
    // to the capture filter, as the tune requests expect of an analog card.
    if (!v4l2Node.empty() && category == guids::kCategoryCrossbar)
        return std::make_shared<SimulatedCrossbar>(
            friendlyName,
            std::vector<SimulatedCrossbar::Connector>{{L"Video Tuner In", kPhysicalVideoTuner},
                                                      {L"Audio Tuner In", kPhysicalAudioTuner}},
            std::vector<SimulatedCrossbar::Connector>{{L"Video Decoder Out", kPhysicalVideoDecoder},
                                                      {L"Audio Decoder Out", kPhysicalAudioDecoder}});
    // Takes every V4L2 moniker that is neither tuner nor crossbar. Without a tuner it is a camera
    // whatever the category; with one, the category separates an encoder from a plain card.
    if (!v4l2Node.empty())
        return std::make_shared<V4l2CaptureFilter>(friendlyName, v4l2Node, v4l2Input,
                                                   !v4l2Tuner                              ? V4l2CaptureFilter::Form::Camera
                                                   : category == guids::kCategoryEncoder ? V4l2CaptureFilter::Form::Encoder
                                                                                          : V4l2CaptureFilter::Form::Card);
    // An encoder delivers a program stream in any case, a capture device only if its entry says
    // output="mpeg"; otherwise it delivers raw output.
    if (category == guids::kCategoryCapture || category == guids::kCategoryEncoder)
        return std::make_shared<SimulatedCaptureFilter>(friendlyName, mpegOutput || category == guids::kCategoryEncoder
                                                                          ? SimulatedCaptureFilter::Output::ProgramStream
                                                                          : SimulatedCaptureFilter::Output::Raw);
    if (category == guids::kCategoryBdaNetworkTuner)
        return std::make_shared<SimulatedBdaTuner>(friendlyName, folder);
    if (category == guids::kCategoryTvTuner)
        return std::make_shared<SimulatedAnalogTuner>(friendlyName, folder);
    if (category == guids::kCategoryCrossbar)
        return std::make_shared<SimulatedCrossbar>(friendlyName);
    if (category == guids::kCategoryVideoInput)
        return SimulatedCaptureFilter::webcam(friendlyName, folder + "/" + (file.empty() ? "webcam.mpg" : file));
    if (category == guids::kCategoryAudioInput)
        return SimulatedCaptureFilter::soundCard(friendlyName, folder + "/" + (file.empty() ? "sound.mpg" : file));
    // Categories without a class of their own here, such as tvaudio or multiplexer, get a bare
    // BaseFilter that carries the name.
    return std::make_shared<BaseFilter>(friendlyName);
}

std::string DeviceCatalogue::cataloguePath()
{
    return kiv::platform::dataFolder() + "/SimulatedDevices/devices.xml";
}

Guid DeviceCatalogue::categoryOf(const std::string& name)
{
    for (const auto& entry : kCategories)
        if (name == entry.name)
            return *entry.category;
    // An unknown name gives a default Guid, so simulatedDevices skips such an entry unless the
    // caller asked for that very value.
    return Guid{};
}

namespace {

// Appends one moniker per suitable V4L2 input. An input with a tuner shows up under four
// categories, tvtuner, crossbar, encoder and capture, so one card looks like a set of separate
// devices; a camera appears under videoinput alone.
void addV4l2Devices(const Guid& category, std::vector<DeviceMoniker>& out)
{
    const bool cameras = category == guids::kCategoryVideoInput;
    const bool tuners = category == guids::kCategoryTvTuner;
    const bool crossbars = category == guids::kCategoryCrossbar;
    const bool encoders = category == guids::kCategoryEncoder;
    // Other categories have no V4L2 counterpart; leaving here also spares them the query of the
    // nodes.
    if (!cameras && !tuners && !crossbars && !encoders && category != guids::kCategoryCapture)
        return;
    for (const V4l2Input& input : V4l2Node::inputs()) {
        // A card's S-Video, composite and HDMI sockets are neither a camera
        // nor a tuner: nothing the system would know to play from them.
        if (cameras ? !input.camera : !input.tuner)
            continue;
        DeviceMoniker moniker;
        moniker.category = category;
        // The suffix tells the entries of one input apart: card "X" with input "TV" becomes "X TV
        // Tuner", "X TV Crossbar", "X TV Encoder" and, for capture, just "X TV".
        moniker.friendlyName = kiv::platform::utf8ToWide(input.card + " " + input.name + (tuners      ? " Tuner"
                                                                                 : crossbars ? " Crossbar"
                                                                                 : encoders  ? " Encoder"
                                                                                             : ""));
        // Node "/dev/video0" with input 1 gives "@device:v4l2:/dev/video0#1". The category is not
        // part of it, so the tuner and the crossbar of one input share the same path.
        std::string path = "@device:v4l2:" + input.node + "#" + std::to_string(input.index);
        // Device paths are kept in lower case in both lists. Taking the character as unsigned char
        // matters, since std::tolower is undefined for negative values such as UTF-8 bytes in a
        // signed char.
        std::transform(path.begin(), path.end(), path.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        moniker.devicePath = kiv::platform::utf8ToWide(path);
        // The node keeps its original case, unlike the device path, because file names on Linux
        // are case-sensitive.
        moniker.v4l2Node = input.node;
        moniker.v4l2Input = input.index;
        moniker.v4l2Tuner = input.tuner;
        moniker.v4l2TunerIndex = input.tunerIndex;
        out.push_back(moniker);
    }
}

} // namespace

std::vector<DeviceMoniker> DeviceCatalogue::devices(const Guid& category)
{
    std::vector<DeviceMoniker> out;
    // Simulated devices come before V4L2 ones, so a caller that takes the first entry gets a
    // simulated one if there is any.
    const std::vector<DeviceMoniker> simulated = simulatedDevices(category);
    out.insert(out.end(), simulated.begin(), simulated.end());
    addV4l2Devices(category, out);
    return out;
}

std::vector<DeviceMoniker> DeviceCatalogue::simulatedDevices(const Guid& category)
{
    std::vector<DeviceMoniker> out;
    const std::string path = cataloguePath();
    TiXmlDocument doc;
    // A missing or malformed catalogue means no simulated devices, not an error. The file is read
    // anew on each call, so edits take effect at the next listing.
    if (!doc.LoadFile(path.c_str()))
        return out;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return out;
    for (const TiXmlElement* device = root->FirstChildElement("device"); device;
         device = device->NextSiblingElement("device")) {
        const char* categoryName = device->Attribute("category");
        // Entries without a category are skipped as well; the null test has to come first because
        // categoryOf builds a std::string from the pointer.
        if (!categoryName || categoryOf(categoryName) != category)
            continue;
        DeviceMoniker moniker;
        moniker.category = category;
        const char* name = device->Attribute("name");
        const char* devicePath = device->Attribute("path");
        const char* folder = device->Attribute("folder");
        // Attribute() returns null for an absent attribute, and a std::string must not be built
        // from null; hence the fallback here and the tests before each comparison that follows.
        moniker.friendlyName = kiv::platform::utf8ToWide(name ? name : "");
        std::string lowered = devicePath ? devicePath : "";
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        moniker.devicePath = kiv::platform::utf8ToWide(lowered);
        const char* output = device->Attribute("output");
        moniker.mpegOutput = output && std::string(output) == "mpeg";
        const char* standalone = device->Attribute("standalone");
        moniker.standalone = standalone && std::string(standalone) == "1";
        const char* fail = device->Attribute("fail");
        // One attribute feeds both flags, so at most one of them is set; any value other than
        // "build" or "run" sets neither.
        moniker.failBuild = fail && std::string(fail) == "build";
        moniker.failRun = fail && std::string(fail) == "run";
        const char* file = device->Attribute("file");
        // A file name only: the device plays from its own folder.
        if (file && std::string(file).find('/') == std::string::npos && std::string(file) != "..")
            moniker.file = file;
        // A relative folder counts from the folder of devices.xml: "tuner1" becomes
        // ".../SimulatedDevices/tuner1", while "/srv/tuner1" stays as it is.
        if (folder && *folder)
            moniker.folder = folder[0] == '/' ? std::string(folder) : folderOf(path) + "/" + folder;
        out.push_back(moniker);
    }
    return out;
}

} // namespace capture
} // namespace kiv
