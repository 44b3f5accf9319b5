#pragma once
// The engine tests' plug-in folder: the fake input, transcoders and output
// of one test module, described by a "plugin.xml" of our own.

#include "kiv/streamer/PluginRegistry.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace enginetest {

/// The folder the test module is built into.
inline std::string moduleFolder() { return KIV_ENGINE_TEST_PLUGINS; }

/// role -> transcoder name; "rescale" defaults to FakeRescale. With
/// encoded set, the only output takes "fakecodec" video, which the fake
/// encoder makes.
inline std::string installEnginePlugins(const std::string& root,
                                        std::map<std::string, std::string> roles = {}, bool encoded = false)
{
    const std::map<std::string, std::string> defaults = {{"rescale", "FakeRescale"},
                                                         {"crop", "FakeCrop"},
                                                         {"overlay", "FakeOverlay"},
                                                         {"audioResampler", "FakeResampler"}};
    for (const auto& [role, name] : defaults)
        roles.emplace(role, name);
    const std::string any = "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs>"
                            "<rawAudioFormats><e>*</e></rawAudioFormats><rawVideoFormats><e>*</e></rawVideoFormats>";
    std::string xml = "<plugins>";
    xml += "<plugin type=\"Input\" name=\"RawInput\" file=\"enginefakes\"><inputCapabilities><protocols>"
           "<e>rawvideo://</e></protocols><formats><e>*</e></formats></inputCapabilities>"
           "<extraCapabilities><e>Recording</e></extraCapabilities></plugin>";
    xml += "<plugin type=\"Input\" name=\"ErrorCaption\" file=\"enginefakes\"><inputCapabilities><protocols>"
           "<e>kiverror://</e></protocols><formats><e>*</e></formats></inputCapabilities></plugin>";
    for (const auto& [role, name] : roles)
        xml += "<plugin type=\"Transcoder\" name=\"" + name + "\" file=\"enginefakes\"><inputCapabilities>" + any +
               "</inputCapabilities><outputCapabilities/><extraCapabilities><e>" + role +
               "</e></extraCapabilities></plugin>";
    if (encoded) {
        xml += "<plugin type=\"Transcoder\" name=\"FakeEncoder\" file=\"enginefakes\"><inputCapabilities>" + any +
               "</inputCapabilities><outputCapabilities>" + any + "</outputCapabilities></plugin>";
        xml += "<plugin type=\"Output\" name=\"EncodedOutput\" file=\"enginefakes\"><inputCapabilities>"
               "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>fakecodec</e></videoCodecs></inputCapabilities>"
               "<outputCapabilities><protocols><e>*</e></protocols><formats><e>*</e></formats>" +
               any + "</outputCapabilities></plugin>";
    } else {
        xml += "<plugin type=\"Output\" name=\"RecordingOutput\" file=\"enginefakes\"><inputCapabilities>" + any +
               "</inputCapabilities><outputCapabilities><protocols><e>*</e></protocols><formats><e>*</e></formats>" +
               any + "</outputCapabilities></plugin>";
    }
    xml += "</plugins>";
    const std::string folder = root + "/Plugins/Fakes";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/plugin.xml") << xml;
    std::filesystem::copy_file(moduleFolder() + "/enginefakes.so", folder + "/enginefakes.so",
                               std::filesystem::copy_options::overwrite_existing);
    kiv::streamer::setPluginsFolder((root + "/Plugins").c_str());
    return folder;
}

} // namespace enginetest
