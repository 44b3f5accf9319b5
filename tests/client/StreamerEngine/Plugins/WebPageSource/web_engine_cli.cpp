// The whole engine on a web page medium, as the engine host runs it: the Qt
// application on the main thread, the engine on another, the real codec and
// page plug-ins from a plug-in folder and a file output:
//   web_engine_cli <work folder> <medium> <out.ts> <seconds>
// mpeg4 at the page's size + mp2 at its sample rate in MPEG-TS; stops the live stream after the seconds.
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PluginRegistry.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeadlessWeb.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include <QApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kiv::streamerclient;
namespace fs = std::filesystem;

namespace {

void copyInto(const fs::path& folder, const fs::path& from, const std::vector<const char*>& names)
{
    fs::create_directories(folder);
    for (const char* name : names)
        fs::copy_file(from / name, folder / name, fs::copy_options::overwrite_existing);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: web_engine_cli <work folder> <medium> <out.ts> <seconds>\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string medium = argv[2];
    const std::string out = argv[3];
    const int seconds = std::atoi(argv[4]);
    copyInto(fs::path(root) / "Plugins" / "CodecPlugins", KIV_CODECPLUGINS_FOLDER, {"CodecPlugins.so", "plugin.xml"});
    copyInto(fs::path(root) / "Plugins" / "WebPageSource", KIV_WEBPAGE_FOLDER, {"WebPageSource.so", "plugin.xml"});
    const fs::path output = fs::path(root) / "Plugins" / "Output";
    fs::create_directories(output);
    fs::copy_file(KIV_FILE_OUTPUT_MODULE, output / "fileoutput.so", fs::copy_options::overwrite_existing);
    std::ofstream(output / "plugin.xml")
        << "<plugins><plugin type=\"Output\" name=\"FileOutput\" file=\"fileoutput\"><inputCapabilities>"
           "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs></inputCapabilities>"
           "<outputCapabilities><protocols><e>*</e></protocols><formats><e>*</e></formats>"
           "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs>"
           "</outputCapabilities></plugin></plugins>";
    kiv::streamer::setPluginsFolder((root + "/Plugins").c_str());

    kiv::platform::prepareHeadlessWebRendering();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int result = 1;
    std::thread engineThread([&] {
        const std::vector<std::pair<std::string, std::string>> settings = {
            {"x", "854"},         {"y", "480"},          {"videoCodec", "mpeg4"}, {"audioCodec", "mp2"},
            {"videoContainer", "mpegts"}, {"videoExtension", "ts"}, {"bitrate", "2000000"},
            {"resolution", "exact"}, {"scale", "never"}, {"samplerate", "44100"}, {"testOutput", out}};
        HeldVariant values, limits;
        VUtil::CreateVariantArray(values.v, static_cast<LONG>(settings.size()));
        for (std::size_t i = 0; i < settings.size(); ++i)
            VUtil::PutPair(values.v, static_cast<LONG>(i), kiv::platform::utf8ToWide(settings[i].first),
                           kiv::platform::utf8ToWide(settings[i].second));
        {
            StreamerEngineImpl engine;
            engine.setDeviceProfile(L"", values.v, limits.v, false);
            engine.addMedium(std::make_shared<kiv::streamer::MediumDescriptionInternal>(medium.c_str()));
            if (engine.start() == 0) {
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
                result = 0;
            } else {
                std::fprintf(stderr, "web_engine_cli: start failed\n");
            }
            engine.stop();
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    app.exec();
    engineThread.join();
    return result;
}
