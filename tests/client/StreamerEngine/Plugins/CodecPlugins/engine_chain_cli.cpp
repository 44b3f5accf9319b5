// The whole engine on one medium with the real codec plug-ins, as the
// engine host loads them from its plug-in folder, and a file output:
//   engine_chain_cli <work folder> <medium> <out> [--audio-only] [key=value...]
// 320x240 mpeg4 + mp2 in MPEG-TS, or the device profile the key=value
// settings give (its audio part for --audio-only, as for music); returns 0 once the output has seen the end of the stream
// (60 s at most). With "http" for <out> the real HTTP output serves the
// stream instead: it prints "PORT <n>" and serves until its standard input
// closes. With "rtsp:<port>:<id>" the real RTSP feed output sends the
// stream as stream <id> to that receiver port, until standard input closes.
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamerclient/OutputPluginDriver.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kiv::streamerclient;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    // The HTTP output's server thread runs a Qt event loop.
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_chain_cli <work folder> <medium> <out> [--audio-only] [key=value...]\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string out = argv[3];
    const bool http = out == "http";
    const bool rtsp = out.rfind("rtsp:", 0) == 0;
    const int feedPort = rtsp ? std::atoi(out.c_str() + 5) : 0;
    const std::size_t idAt = out.find(':', 5);
    const int feedId = rtsp && idAt != std::string::npos ? std::atoi(out.c_str() + idAt + 1) : 0;
    const fs::path codecs = fs::path(root) / "Plugins" / "CodecPlugins";
    const fs::path output = fs::path(root) / "Plugins" / "Output";
    fs::create_directories(codecs);
    fs::create_directories(output);
    for (const char* name : {"CodecPlugins.so", "plugin.xml"})
        fs::copy_file(fs::path(KIV_CODECPLUGINS_FOLDER) / name, codecs / name, fs::copy_options::overwrite_existing);
    if (http)
        fs::copy(KIV_HTTPSINK_FOLDER, output, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    else if (rtsp)
        fs::copy(KIV_RTSPSINK_FOLDER, output, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    else
        fs::copy_file(KIV_FILE_OUTPUT_MODULE, output / "fileoutput.so", fs::copy_options::overwrite_existing);
    if (!http && !rtsp)
        std::ofstream(output / "plugin.xml")
        << "<plugins><plugin type=\"Output\" name=\"FileOutput\" file=\"fileoutput\"><inputCapabilities>"
           "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs></inputCapabilities>"
           "<outputCapabilities><protocols><e>*</e></protocols><formats><e>*</e></formats>"
           "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs>"
           "</outputCapabilities></plugin></plugins>";
    kiv::streamer::setPluginsFolder((root + "/Plugins").c_str());

    std::vector<std::pair<std::string, std::string>> settings = {
        {"x", "320"},         {"y", "240"},          {"videoCodec", "mpeg4"}, {"audioCodec", "mp2"},
        {"videoContainer", "mpegts"}, {"videoExtension", "ts"}, {"bitrate", "1000000"},
        {"resolution", "exact"}};
    int first = 4;
    const bool audioOnly = argc > first && std::string(argv[first]) == "--audio-only";
    if (audioOnly)
        ++first;
    if (argc > first)
        settings.clear();
    for (int i = first; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "engine_chain_cli: %s is no key=value\n", argv[i]);
            return 2;
        }
        settings.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    if (!http && !rtsp)
        settings.emplace_back("testOutput", out);
    HeldVariant values, limits;
    VUtil::CreateVariantArray(values.v, static_cast<LONG>(settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i)
        VUtil::PutPair(values.v, static_cast<LONG>(i), kiv::platform::utf8ToWide(settings[i].first),
                       kiv::platform::utf8ToWide(settings[i].second));

    StreamerEngineImpl engine;
    engine.setDeviceProfile(L"", values.v, limits.v, audioOnly);
    engine.addMedium(std::make_shared<kiv::streamer::MediumDescriptionInternal>(argv[2]));
    if (rtsp)
        engine.setStreamNumbers(feedId, feedPort);
    if (engine.start() != 0) {
        std::fprintf(stderr, "engine_chain_cli: start failed\n");
        return 1;
    }
    if (rtsp) {
        std::printf("FEEDING %d\n", feedPort);
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        engine.stop();
        return 0;
    }
    if (http) {
        std::printf("PORT %d\n", engine.getOutputManager()->getOutputDriver()->getPort());
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        engine.stop();
        return 0;
    }
    // The description prepared for the output, for the script to compare.
    if (kiv::streamer::OutputStreamDescription* d = engine.getOutputDescription()) {
        kiv::streamer::VideoPacketDescription* v = d->getVideoDescription();
        kiv::streamer::AudioPacketDescription* a = d->getAudioDescription();
        std::ofstream(out + ".json") << "{\"video\": {\"codec\": \"" << v->getCodec() << "\", \"width\": " << v->getWidth()
                                     << ", \"height\": " << v->getHeight() << ", \"fps\": " << v->getFrameRate()
                                     << ", \"bitrate\": " << v->getBitrate() << "}, \"audio\": {\"codec\": \""
                                     << a->getCodec() << "\", \"sample_rate\": " << a->getSampleRate()
                                     << ", \"bitrate\": " << a->getBitrate() << "}}\n";
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream types(out + ".types", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(types)), std::istreambuf_iterator<char>());
        ended = text.find('E') != std::string::npos;
    }
    engine.stop();
    if (!ended)
        std::fprintf(stderr, "engine_chain_cli: no end of stream within 60 s\n");
    return ended ? 0 : 1;
}
