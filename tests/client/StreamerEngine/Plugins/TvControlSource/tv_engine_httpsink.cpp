// The whole engine on live TV: the TV input plug-in on a simulated DVB-T
// tuner, the codec plug-ins and HttpSink, from a private plug-in folder:
//   tv_engine_httpsink <work folder> <channel.ts>
// mpeg2video 720x576 + mp2 48 kHz in MPEG-TS over HTTP on 127.0.0.1. Prints
// "PORT <n>" once the engine runs and streams until its standard input
// closes. $KIV_ROOT is the caller's own; OutputRaw is the caller's to set.
//   tv_engine_httpsink <work folder> <channel.ts> <recording.ts> <seconds>
// records instead, as the streaming service asks for a recording: FileSink
// as the output, the file as the destination and a device limit that the
// channel's MPEG-TS meets; prints "RECORDED" once the seconds have passed
// and the engine stopped.
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PluginRegistry.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kiv::streamerclient;
namespace fs = std::filesystem;

namespace {

void copyFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
}

std::string dword(uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: tv_engine_httpsink <work folder> <channel.ts> [<recording.ts> <seconds>]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    // The engine's log, for the caller to show when a run fails.
    auto logger = std::make_shared<CBBLog>(L"TvEngineHttpSink.log", false, 0x100000);
    setModuleLogger(logger);
    const fs::path root = argv[1];
    const fs::path plugins = root / "Plugins";
    copyFolder(KIV_BIN_PLUGINS "/CodecPlugins", plugins / "CodecPlugins");
    copyFolder(KIV_BIN_PLUGINS "/TvControlSource", plugins / "TvControlSource");
    copyFolder(KIV_BIN_PLUGINS "/HttpSink", plugins / "HttpSink");
    const bool recording = argc == 5;
    if (recording)
        copyFolder(KIV_BIN_PLUGINS "/FileSink", plugins / "FileSink");
    // The output driver takes an output only for the protocols and codecs
    // it lists: HttpSink's own description lists none.
    const std::string codecs = "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs>";
    std::ofstream(plugins / "HttpSink" / "plugin.xml")
        << "<plugins><plugin type=\"Output\" name=\"HttpSink\" file=\"HttpSink\"><inputCapabilities>" + codecs +
               "<formats><e>*</e></formats></inputCapabilities><outputCapabilities><protocols><e>http://</e>"
               "</protocols><formats><e>*</e></formats>" + codecs + "</outputCapabilities></plugin></plugins>";
    kiv::streamer::setPluginsFolder(plugins.c_str());

    const std::string catalogue = kiv::capture::DeviceCatalogue::cataloguePath();
    const fs::path devices = fs::path(catalogue).parent_path();
    fs::create_directories(devices / "dvbt");
    fs::copy_file(argv[2], devices / "dvbt" / "506000.ts", fs::copy_options::overwrite_existing);
    std::ofstream(catalogue) << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\"/>"
                                "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/></devices>";
    fs::create_directories(root / "ring");
    kiv::platform::Registry user(kiv::platform::Hive::CurrentUser);
    const char* const buffer = "Software\\Dorvane\\Kiv\\TvControlSource\\StreamBuffer";
    user.setValue(buffer, "BackingFileCount", kiv::platform::kRegDword, dword(30));
    user.setValue(buffer, "BackingFileSeconds", kiv::platform::kRegDword, dword(2));
    user.setValue(buffer, "Directory", kiv::platform::kRegSz,
                  kiv::platform::Registry::encodeString(kiv::platform::utf8ToWide((root / "ring").string())));

    const std::vector<std::pair<std::string, std::string>> settings = {
        {"x", "720"},          {"y", "576"},          {"videoCodec", "mpeg2video"}, {"audioCodec", "mp2"},
        {"videoContainer", "mpegts"}, {"videoExtension", "ts"}, {"bitrate", "4000000"},
        {"resolution", "exact"}, {"scale", "never"},  {"samplerate", "48000"}};
    HeldVariant values, limits;
    VUtil::CreateVariantArray(values.v, static_cast<LONG>(settings.size()));
    for (std::size_t i = 0; i < settings.size(); ++i)
        VUtil::PutPair(values.v, static_cast<LONG>(i), kiv::platform::utf8ToWide(settings[i].first),
                       kiv::platform::utf8ToWide(settings[i].second));
    if (recording) {
        // A limit the channel meets, as a player's device profile gives it.
        HeldVariant record;
        VUtil::CreateVariantArray(record.v, 1);
        VUtil::PutPair(record.v, 0, L"formats", L"mpegts");
        VUtil::CreateVariantArray(limits.v, 1);
        VUtil::PutElement_VARIANT(limits.v, 0, record.v);
    }
    int result = 1;
    if (recording) {
        StreamerEngineImpl engine;
        engine.setDeviceProfile(kiv::platform::utf8ToWide(argv[3]), values.v, limits.v, false);
        engine.addMedium(
            std::make_shared<kiv::streamer::MediumDescriptionInternal>("device://tv.channel.dvbt/#/506000/8/-1/-1/-1"));
        if (engine.start() != 0) {
            std::fprintf(stderr, "tv_engine_httpsink: the engine did not start the recording\n");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[4])));
            result = 0;
        }
        engine.stop();
        if (result == 0)
            std::cout << "RECORDED" << std::endl;
        return result;
    }
    {
        StreamerEngineImpl engine;
        engine.setDeviceProfile(L"", values.v, limits.v, false);
        engine.addMedium(
            std::make_shared<kiv::streamer::MediumDescriptionInternal>("device://tv.channel.dvbt/#/506000/8/-1/-1/-1"));
        OutputManager* output = nullptr;
        if (engine.start() != 0 || !(output = engine.getOutputManager()) || output->getOutputDriver()->getPort() <= 0) {
            std::fprintf(stderr, "tv_engine_httpsink: the engine did not start an HTTP output\n");
        } else if (output->getOutputDriver()->getPluginName() != L"HttpSink") {
            std::fprintf(stderr, "tv_engine_httpsink: the output is not HttpSink\n");
        } else {
            std::cout << "PORT " << output->getOutputDriver()->getPort() << std::endl;
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            result = 0;
        }
        engine.stop();
    }
    return result;
}
