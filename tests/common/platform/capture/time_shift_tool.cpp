// Plays a transport stream channel into the time-shift ring for a while,
// then plays the ring back from four seconds behind its latest time and
// counts the video samples of the next four seconds. The backing files stay
// for the caller to check.
//   time_shift_tool CHANNEL.ts FOLDER COUNT SECONDS RUN_SECONDS

#include "kiv/platform/capture/NullRenderer.h"
#include "kiv/platform/capture/StreamBufferSource.h"

#include "TimeShiftGraph.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace kiv::capture;

namespace {

class Counter : public BaseFilter {
public:
    Counter() : BaseFilter(L"counter") { addPin(L"In", PinDirection::Input); }
    HRESULT receive(Pin&, MediaSample&) override
    {
        ++count;
        return S_OK;
    }
    std::atomic<int> count{0};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CHANNEL FOLDER COUNT SECONDS RUN_SECONDS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    timeshift::setDword("BackingFileCount", static_cast<uint32_t>(std::atoi(argv[3])));
    timeshift::setDword("BackingFileSeconds", static_cast<uint32_t>(std::atoi(argv[4])));
    timeshift::setString("Directory", folder);
    timeshift::TimeShiftGraph live(argv[1], folder + "/live.sbe");
    if (FAILED(live.graph.run())) {
        std::fprintf(stderr, "the sink does not run\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[5])));

    FilterGraph playback;
    auto source = std::make_shared<StreamBufferSource>();
    auto video = std::make_shared<Counter>();
    auto audio = std::make_shared<NullRenderer>();
    if (FAILED(source->Load(L"" + std::wstring(folder.begin(), folder.end()) + L"/live.sbe"))) {
        std::fprintf(stderr, "the source does not load\n");
        return 1;
    }
    playback.addFilter(source, L"");
    playback.addFilter(video, L"");
    playback.addFilter(audio, L"");
    if (FAILED(playback.connect(source->videoPin(), video->pins()[0])) ||
        FAILED(playback.connect(source->audioPin(), audio->pins()[0]))) {
        std::fprintf(stderr, "the source's pins do not connect\n");
        return 1;
    }
    int64_t earliest = 0, latest = 0;
    if (FAILED(source->GetAvailable(earliest, latest)) || FAILED(source->SetPositions(latest - 40000000))) {
        std::fprintf(stderr, "nothing buffered\n");
        return 1;
    }
    std::printf("earliest=%lld latest=%lld\n", static_cast<long long>(earliest), static_cast<long long>(latest));
    playback.run();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const int count = video->count;
    playback.stop();
    live.graph.stop();
    std::printf("video_samples=%d\n", count);
    return 0;
}
