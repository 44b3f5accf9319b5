// Time-shifts a simulated DVB-T channel through the TV control object and
// records part of it:
//   tvctl_timeshift_tool CHANNEL_TS RING_FOLDER RECORDING SECONDS RECORD_FROM RECORD_TO
// The channel plays at 506000 kHz; the ring keeps 2 s backing files in
// RING_FOLDER. Prints "running" once the graph runs, "recording" and
// "recorded" around the recording, and "stopped" after the graph is gone.
// $KIV_ROOT is the caller's own.
#include "kiv/tvcontrolsource/CTVCtl.h"

#include "kiv/platform/Places.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

void setValue(const char* name, uint32_t type, const std::string& bytes)
{
    kiv::platform::Registry(kiv::platform::Hive::CurrentUser)
        .setValue("Software\\Dorvane\\Kiv\\TvControlSource\\StreamBuffer", name, type, bytes);
}

std::string dword(uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
            static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
}

void sleepUntil(std::chrono::steady_clock::time_point start, double seconds)
{
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: tvctl_timeshift_tool CHANNEL_TS RING_FOLDER RECORDING SECONDS FROM TO\n");
        return 2;
    }
    const std::string catalogue = kiv::capture::DeviceCatalogue::cataloguePath();
    const std::string devices = catalogue.substr(0, catalogue.rfind('/'));
    std::filesystem::create_directories(devices + "/dvbt");
    std::filesystem::copy_file(argv[1], devices + "/dvbt/506000.ts", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(catalogue) << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\"/>"
                                "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/></devices>";
    setValue("BackingFileCount", kiv::platform::kRegDword, dword(30));
    setValue("BackingFileSeconds", kiv::platform::kRegDword, dword(2));
    setValue("Directory", kiv::platform::kRegSz, kiv::platform::Registry::encodeString(kiv::platform::utf8ToWide(argv[2])));
    const double seconds = std::atof(argv[4]), from = std::atof(argv[5]), to = std::atof(argv[6]);

    CTVCtl tv(L"tv.channel.dvbt", L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner", nullptr);
    std::wstring sink;
    HRESULT tune = 0;
    const auto start = std::chrono::steady_clock::now();
    if (tv.startTimeShift(L"506000/8/-1/-1/-1", &sink, &tune) != S_OK || tune != S_OK) {
        std::fprintf(stderr, "tvctl_timeshift_tool: the time shift did not start\n");
        return 1;
    }
    std::printf("running\n");
    std::fflush(stdout);
    sleepUntil(start, from);
    if (tv.CreateRecording(kiv::platform::utf8ToWide(argv[3])) != S_OK) {
        std::fprintf(stderr, "tvctl_timeshift_tool: the recording did not start\n");
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    sleepUntil(start, to);
    tv.stopRecording();
    std::printf("recorded\n");
    std::fflush(stdout);
    sleepUntil(start, seconds);
    tv.stopTimeShift();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
