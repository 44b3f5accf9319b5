// The thumbnail store's worth: the same 128x128 resize of a 2-megapixel JPEG
// answered from the store against the same request after "ClearDB" (decode,
// scale, encode, store), measured side by side in the same run. Prints both
// times and the ratio uncached / cached; 10 or more is expected.
#include "kiv/imagemodule/CVekCtrl.h"
#include "kiv/imagestore/CThumbnailCache.h"

#include "kiv/platform/Text.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Times the same thumbnail request twice per round, first with the store just emptied and then
// with the entry the first request left. The access class makes the call and frees the bytes, so
// the benchmark sees only the result code. The picture is made in a temporary folder before the
// control is built, and the control is shut down and destroyed before that folder is removed.
class CVekCtrlTestAccess {
public:
    static int resize(CVekCtrl& ctrl, const std::wstring& path)
    {
        std::wstring mime;
        unsigned char* bytes = nullptr;
        uint32_t count = 0;
        const int result = ctrl.resizeImageAndGetBytes(L"", path, mime, 128, 128, bytes, count, L".jpg", false, false, L"");
        // The caller owns the returned bytes and releases them with free. The pointer starts as
        // null, which free accepts, so a call that sets nothing needs no special case.
        std::free(bytes);
        return result;
    }
};

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CachedAgainstUncachedThumbnail(benchmark::State& state)
{
    char folder[] = "/tmp/kiv-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("KIV_ROOT", folder, 1);
    const std::string path = std::string(folder) + "/big.jpg";
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    picture.save(QString::fromStdString(path), "JPG", 90);
    const std::wstring source = kiv::platform::utf8ToWide(path);
    double cached = 0, uncached = 0;
    {
        CVekCtrl ctrl;
        const int rounds = 20;
        for (auto _ : state) {
            for (int i = 0; i < rounds; ++i) {
                // Emptying the store comes before the clock starts, so its cost is in neither sum.
                // The order of the two requests matters: the first has to fill the store for the
                // second.
                ctrl.cache()->clearDB();
                auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(CVekCtrlTestAccess::resize(ctrl, source));
                uncached += seconds(t0);
                t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(CVekCtrlTestAccess::resize(ctrl, source));
                cached += seconds(t0);
            }
        }
        ctrl.Shutdown();
    }
    std::filesystem::remove_all(folder);
    // Both sums cover the same number of requests, so their ratio equals the ratio of the mean
    // times.
    state.counters["ratio"] = uncached / cached;
    std::printf("uncached %.3f ms, cached %.3f ms per request: ratio %.2f\n", uncached * 1000 / 20,
                cached * 1000 / 20, uncached / cached);
}

} // namespace

BENCHMARK(BM_CachedAgainstUncachedThumbnail)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform the caller has already chosen. It has to be set before
    // QGuiApplication is constructed, which reads it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
