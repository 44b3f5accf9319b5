// Scaling a 12-megapixel JPEG to a 128 x 128 thumbnail: decoding the whole
// picture and scaling it smoothly (as the image operations do) against
// letting the JPEG decoder scale while it reads (QImageReader::setScaledSize),
// measured side by side in the same run. Prints both rates and the ratio
// (full decode and smooth scale over decoder scaling).
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

QByteArray g_jpeg;

QByteArray photo12mp()
{
    // 4000 x 3000 with smooth gradients and some detail, so the JPEG is of a
    // size a camera makes.
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 255 / 4000) ^ ((y >> 3) & 15), (y * 255 / 3000), ((x + y) >> 4) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

QImage smoothScaled()
{
    const QImage full = QImage::fromData(g_jpeg, "JPEG");
    return full.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage decoderScaled()
{
    QBuffer buffer(&g_jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    const QSize size = reader.size().scaled(128, 128, Qt::KeepAspectRatio);
    reader.setScaledSize(size);
    return reader.read();
}

double secondsFor(QImage (*scale)(), int rounds)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(scale());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ScaleTwelveMegapixelJpeg(benchmark::State& state)
{
    constexpr int kRounds = 5;
    double smooth = 0, decoder = 0;
    for (auto _ : state) {
        smooth = secondsFor(smoothScaled, kRounds);
        decoder = secondsFor(decoderScaled, kRounds);
    }
    if (smoothScaled().size() != QSize(128, 96) || decoderScaled().size() != QSize(128, 96)) {
        state.SkipWithError("a scaled picture is not 128 x 96");
        return;
    }
    state.counters["smooth_per_s"] = kRounds / smooth;
    state.counters["decoder_per_s"] = kRounds / decoder;
    state.counters["ratio"] = smooth / decoder;
    std::printf("12-MP JPEG to 128x128: QImage::scaled(Smooth) %.2f/s, QImageReader::setScaledSize %.2f/s, "
                "ratio %.2f\n",
                kRounds / smooth, kRounds / decoder, smooth / decoder);
}
BENCHMARK(BM_ScaleTwelveMegapixelJpeg)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    g_jpeg = photo12mp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
