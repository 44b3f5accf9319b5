// Videos per minute through the video thumbnail queue: 100 short clips (2 s,
// 320x240 H.264), each asked of a test image processor on the bus that grabs
// the frame at 1 s with ffmpeg, reads the stream facts with ffprobe and calls
// back, beside a plain loop of the same ffmpeg frame grabs and ffprobe reads
// over the same files in the same run. Prints both rates and the ratio (queue time over loop time).
//
// The directory binds its fixed ports, so the program runs itself in a
// private network namespace (lo only) unless it already is in one.
#include "VekDirectorySatellite.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/store/IKivMediaApp.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "NetnsReExec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Grabs a frame and reads the stream facts of each clip, first in a plain loop and then through
// the thumbnail queue, and compares the times. In the queue run, requests go over the bus to
// Processor, which starts one thread per clip; each thread sends its answer back to the service
// Library declares, which hands it to CVideoThumbnailManager. Main makes the clips and starts the
// bus directory before any of this. Workers must be joined before the satellites disconnect.
constexpr int kClips = 100;
std::string g_folder;

// Gives what the command wrote to standard output, or an empty string when it cannot be started.
std::string output(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Having -ss before -i makes ffmpeg seek in the input instead of decoding up to 1 s. -nostdin
// keeps it from reading the terminal, and -y lets it overwrite an existing picture.
bool grab(const std::string& video, const std::string& picture)
{
    return std::system(("ffmpeg -nostdin -y -v error -ss 1 -i '" + video + "' -frames:v 1 '" + picture + "'").c_str()) ==
           0;
}

// The stream facts an image processor answers with its picture (size and
// duration); both sides of the comparison read them, so both do the same work.
std::map<std::string, std::string> streamFacts(const std::string& video)
{
    std::map<std::string, std::string> facts;
    const std::string probe = output("ffprobe -v error -select_streams v:0 -show_entries "
                                     "stream=width,height:format=duration -of default=noprint_wrappers=1 '" + video + "'");
    // Splits the output into key=value lines. For "width=320\nheight=240\n" the first line ends at
    // 9 and its "=" is at 5, giving width and 320; the next starts at 10. A last line without a
    // newline runs to the end of the text.
    for (size_t at = 0, end; at < probe.size(); at = end + 1) {
        end = probe.find('\n', at);
        if (end == std::string::npos) end = probe.size();
        const std::string line = probe.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// Stands in for the library application: the queue sends its bus requests through vekRequest, and
// the answers arrive at the nested satellite's callback.
class Library : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                       VEKFLAGS flags, VARIANT* returnCode) override
    {
        return satellite.Request(destination.c_str(), service.c_str(), in, out, flags, returnCode);
    }
    void invalidateSearchCache(uint32_t) override {}

    class Satellite : public VekSatellite {
    protected:
        void DeclareServices() override { AddService_function(L"VideoThumbnailCallback", L"callback", &callback); }
        static int callback(const wchar_t*, const VARIANT& parameters, VARIANT*)
        {
            HeldVariant answer;
            // The positions match the array Processor::work builds: 0 is the video path, 1 the
            // answer and 4 the result code.
            VUtil::GetElement_VARIANT(parameters, 1, answer.v);
            return CVideoThumbnailManager::VideoThumbnailCallback(VUtil::GetElementWString(parameters, 0), answer.v,
                                                                  VUtil::GetElement_long(parameters, 4));
        }
    } satellite;
};

class Processor : public VekSatellite {
public:
    // Joining here matters because a std::thread destroyed while still joinable ends the program,
    // and the workers use this object until they finish.
    ~Processor() override { join(); }
    void join()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The threads are swapped out under the lock but joined without it, so extract can
            // still add a worker meanwhile. A second call finds an empty list and returns at once.
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers) worker.join();
    }

protected:
    void DeclareServices() override
    {
        AddService(L"Extract Image From Video", L"frame grab",
                   new VekSatelliteDelegateMember<Processor>(this, &Processor::extract));
    }

private:
    // Returns as soon as the worker is started, so 0 means only that the request was taken.
    // Whether the grab worked is told later by the callback.
    int extract(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        const std::wstring video = VUtil::GetElementWString(parameters, 0);
        const std::wstring picture = VUtil::GetElementWString(parameters, 1);
        std::lock_guard<std::mutex> lock(m_lock);
        m_workers.emplace_back(&Processor::work, this, video, picture);
        return 0;
    }
    // Takes the paths by value, since the thread outlives the call of extract that read them.
    void work(std::wstring video, std::wstring picture)
    {
        const std::string in = kiv::platform::wideToUtf8(video);
        const bool grabbed = grab(in, kiv::platform::wideToUtf8(picture));
        std::map<std::string, std::string> facts = streamFacts(in);
        HeldVariant answer, callback, result, codes;
        VUtil::CreateArray(answer.v, VT_VARIANT, 3);
        // A fact ffprobe did not give is an empty string here, which atoi turns into 0.
        VUtil::PutPair_long(answer.v, 0, L"x", std::atoi(facts["width"].c_str()));
        VUtil::PutPair_long(answer.v, 1, L"y", std::atoi(facts["height"].c_str()));
        // ffprobe gives seconds, the answer carries milliseconds: "2.000000" becomes 2000.
        VUtil::PutPair_long(answer.v, 2, L"duration",
                            static_cast<LONG>(std::llround(std::atof(facts["duration"].c_str()) * 1000)));
        VUtil::CreateArray(callback.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(callback.v, 0, video);
        VUtil::PutElement_VARIANT(callback.v, 1, answer.v);
        VUtil::PutElement_bool(callback.v, 2, false);
        VUtil::PutElement_bool(callback.v, 3, false);
        VUtil::PutElement_long(callback.v, 4, grabbed ? 0 : 5);
        // Addressed to the name under which Library's satellite connects, so the request ends in
        // its callback.
        Request(L"KivMediaV2", L"VideoThumbnailCallback", callback.v, &result.v, VEK_NOFLAGS, &codes.v);
    }

    std::mutex m_lock;
    std::vector<std::thread> m_workers;
};

std::vector<std::string> clips()
{
    std::vector<std::string> paths;
    for (int i = 0; i < kClips; ++i) paths.push_back(g_folder + "/clip" + std::to_string(i) + ".mp4");
    return paths;
}

void BM_VideoThumbnailQueue(benchmark::State& state)
{
    Library library;
    Processor processor;
    if (library.satellite.Connect(L"127.0.0.1", L"KivMediaV2") != 0 ||
        processor.Connect(L"127.0.0.1", L"TzImageProcessor") != 0) {
        state.SkipWithError("no bus");
        return;
    }
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& clip : clips()) {
            grab(clip, clip + ".plain.jpg");
            streamFacts(clip);
        }
        plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        CVideoThumbnailManager queue(&library);
        // The clips are queued before the clock starts, so the time covers the work from start to
        // stop and not the filling of the queue.
        for (const std::string& clip : clips()) queue.addVideo(kiv::platform::fileNameToWide(clip));
        t0 = std::chrono::steady_clock::now();
        queue.start();
        queue.WaitForStop();
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A worker can still be returning from its callback request when the queue has stopped.
        // Waiting for it here keeps it from running into the next iteration or past the
        // disconnect.
        processor.join();
        // Drops whatever the run left on the process-wide property queue, so that nothing carries
        // over.
        clearPropertyQueue();
    }
    processor.Disconnect();
    library.satellite.Disconnect();
    // 100 clips in 50 s give 100 * 60 / 50 = 120 videos per minute.
    state.counters["queue_videos_per_min"] = kClips * 60.0 / ours;
    state.counters["ffmpeg_videos_per_min"] = kClips * 60.0 / plain;
    state.counters["ratio"] = ours / plain;
    std::printf("%d clips: queue %.0f videos/min, plain ffmpeg loop %.0f videos/min, ratio %.2f\n", kClips,
                kClips * 60.0 / ours, kClips * 60.0 / plain, ours / plain);
}
BENCHMARK(BM_VideoThumbnailQueue)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    kiv::bench::reExecInNamespace(argc, argv);
    char root[] = "/tmp/kiv-video-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);
    g_folder = std::string(root) + "/clips";
    std::filesystem::create_directories(g_folder);
    const std::string first = g_folder + "/clip0.mp4";
    // One clip is encoded and then copied, so all clips cost the same to read. At 2 s long, it has
    // a frame at the 1 s mark where grab looks.
    if (std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -c:v libx264 '" +
                     first + "'")
                        .c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed\n");
        return 77;
    }
    for (int i = 1; i < kClips; ++i) std::filesystem::copy_file(first, g_folder + "/clip" + std::to_string(i) + ".mp4");

    VekDirectorySatellite directory;
    // The directory has to be running before the benchmark connects its satellites. Those are
    // local to the benchmark function, so they are gone by the time it disconnects below.
    if (directory.start() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    directory.Disconnect();
    std::filesystem::remove_all(root);
    return 0;
}
