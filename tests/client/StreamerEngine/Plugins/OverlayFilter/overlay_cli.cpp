// Drives the built OverlayFilter.so as the engine loads it: one RGB24 frame of
// the given size, all bytes 100, through a logo-mode filter; prints the box of
// the pixels that changed ("box X0 Y0 X1 Y1", or "none"). The image service
// may still be starting: a frame that comes back unchanged is tried again
// with a new filter for up to 20 s.
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace kiv::streamer;

namespace {

// A bus client that only asks: it declares no services of its own, and explain() uses it for a
// single request.
class Probe : public VekSatellite {
protected:
    void DeclareServices() override {}
};

/// The image service's own answer to the logo request, for the failure message.
void explain()
{
    Probe probe;
    if (probe.Connect(L"127.0.0.1", L"OverlayProbe") != 0) {
        std::printf("no bus directory\n");
        return;
    }
    const std::wstring path = CFileTools::getInstallBinFolder() + L"/KivLogoOverlay.png";
    HeldVariant in, out, codes;
    VUtil::CreateVariantArray(in.v, 4);
    VUtil::PutElement_wstring(in.v, 0, path);
    VUtil::PutElement_wstring(in.v, 1, L"");
    VUtil::PutElement_long(in.v, 2, 72);
    VUtil::PutElement_long(in.v, 3, 72);
    const LONG sent = probe.Request(L"TzImageProcessor", L"Generate Text Image", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    // The return code is read from codes only when sent is 0. Otherwise a literal 0 is printed, so
    // "code 0" means something only next to "sent 0".
    std::printf("request %s: sent %d, code %d\n", kiv::platform::wideToUtf8(path).c_str(), static_cast<int>(sent),
                sent == 0 ? static_cast<int>(VUtil::GetSingleRetcode(codes.v)) : 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OverlayFilter.so WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    // The lookup is by name alone and the cast is unchecked, so this signature has to agree with
    // the one the module exports.
    auto factory = reinterpret_cast<TranscoderPluginInterface* (*)(const char*)>(dlsym(module, "TranscoderPluginFactory"));
    if (!factory)
        return 2;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    InputStreamDescriptionInternal input;
    input.store().audio->setCodec("none");
    input.store().video->setCodec("raw");
    input.store().video->setPixelFormat(0);
    input.store().video->setWidth(width);
    input.store().video->setHeight(height);
    RequestedStreamDescriptionInternal requested;
    // Widening width first makes the whole product a size_t, so a large frame is not multiplied in
    // int.
    const size_t bytes = size_t(width) * height * 3;
    // The deadline is set once, before the loop, and tested only after a frame has come back
    // unchanged, so at least one attempt is made however slow it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::unique_ptr<TranscoderPluginInterface> filter(factory("OverlayFilter"));
        if (!filter || filter->init(nullptr, &input, &requested, nullptr) != 0) {
            std::fprintf(stderr, "init failed\n");
            return 1;
        }
        auto* packet = new SimpleSamplePacket();
        auto* data = new unsigned char[bytes];
        std::memset(data, 100, bytes);
        packet->set(VIDEO, data, static_cast<uint32_t>(bytes), 0, 0, true);
        filter->write(packet);
        PACKETTYPE type;
        unsigned char* out = nullptr;
        unsigned int size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool flag = false;
        // Only an unchanged picture is worth another round. A failed read or a frame of another
        // size ends the program with 1 at once.
        if (!filter->readFrame(type, out, size, time, duration, context, flag) || size != bytes)
            return 1;
        // The box starts inside out, so the first changed pixel sets all four edges. x1 stays -1
        // when no byte differs, which is what the test after the loop looks for.
        long x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (size_t i = 0; i < bytes; ++i)
            if (out[i] != 100) {
                // Three bytes make a pixel: at width 320, byte 1930 belongs to pixel 643, which is
                // column 3 of row 2. The edges are inclusive, so one changed pixel prints the same
                // column and row twice.
                const long x = long(i / 3 % width), y = long(i / 3 / width);
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        // The frame goes back, with its context, to the filter that gave it while that filter
        // still exists; out is not read after this.
        filter->freeFrame(out, context);
        filter->close();
        if (x1 >= 0) {
            std::printf("box %ld %ld %ld %ld\n", x0, y0, x1, y1);
            return 0;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // "none" also exits with 0, so a caller has to read the output to tell the two results
            // apart.
            std::printf("none\n");
            explain();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}
