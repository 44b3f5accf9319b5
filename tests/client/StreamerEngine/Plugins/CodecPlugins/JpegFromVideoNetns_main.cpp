// A frame grab through the engine host's satellite on the real bus (the
// directory loaded in process, in a private network namespace) with the
// real codec plug-ins: the picture at 30 s of a 60 s mp4, compared with the
// ffmpeg program's picture at the same time by PSNR.
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamerclient/StreamerClient.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace kiv::streamerclient;
namespace fs = std::filesystem;

namespace {

// Offers no services of its own and is used just to send the request.
class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

// Returns standard output and error together, so a failed command's message can be shown. The
// status is what pclose() reports, zero for success. If the pipe cannot be opened, the result is
// empty and status is not written.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

} // namespace

TEST(JpegFromVideoNetns, PictureAtThirtySecondsMatchesFfmpeg)
{
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "runs in its own network namespace";
    TempRoot root;
    const fs::path codecs = fs::path(root.path()) / "Plugins" / "CodecPlugins";
    fs::create_directories(codecs);
    for (const char* name : {"CodecPlugins.so", "plugin.xml"})
        fs::copy_file(fs::path(KIV_CODECPLUGINS_FOLDER) / name, codecs / name);
    // Set before the client starts, so that the copied plug-ins are in place when it runs.
    kiv::streamer::setPluginsFolder((root.path() + "/Plugins").c_str());
    const std::string in = root.path() + "/in.mp4";
    int status = 0;
    const std::string made = run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 -c:v libx264 "
                                 "-preset ultrafast -pix_fmt yuv420p '" + in + "'", &status);
    ASSERT_EQ(status, 0) << made;

    InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_STREAMERCLIENT_BIN_DIR) + "/VekDirectory.so");
    ASSERT_TRUE(directory.error.empty()) << directory.error;
    ASSERT_EQ(directory.initialize(0), 0);
    {
        // The 5 is part of the name the request is addressed to, KivStreamerClient5. The block
        // ends the lives of client and caller before the directory is closed.
        auto client = std::make_unique<StreamerClient>(5, [] {});
        ASSERT_EQ(client->run(), 0);
        Caller caller;
        ASSERT_EQ(caller.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        HeldVariant request, results, codes, result;
        // Element 1 is the file and element 3 the position in milliseconds, 30000 for 30 s.
        // Elements 0 and 2 are left unset.
        VUtil::CreateVariantArray(request.v, 4);
        VUtil::PutElement_wstring(request.v, 1, kiv::platform::utf8ToWide(in));
        VUtil::PutElement_long(request.v, 3, 30000);
        ASSERT_EQ(caller.Request(L"KivStreamerClient5", L"JpegFromVideo", request.v, &results.v, VEK_NOFLAGS, &codes.v),
                  0);
        EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
        ASSERT_GT(VUtil::GetArrayLength(results.v), 0);
        VUtil::GetElement_VARIANT(results.v, 0, result.v);
        unsigned char* bytes = nullptr;
        int length = 0;
        VUtil::GetElement_byteArray(result.v, 0, &bytes, &length);
        // Despite the service's name the result is raw pixels, three bytes each: 320 * 240 * 3 =
        // 230400.
        ASSERT_EQ(length, 320 * 240 * 3);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // convert reads it.
        std::ofstream(root.path() + "/pic.raw", std::ios::binary).write(reinterpret_cast<const char*>(bytes), length);
        delete[] bytes;
        caller.Disconnect();
    }
    directory.close(0);

    const std::string got = root.path() + "/got.png";
    const std::string ref = root.path() + "/ref.png";
    // The picture arrives bottom row first in BGR order, hence the bgr: prefix and -flip.
    ASSERT_EQ(std::system(("convert -size 320x240 -depth 8 bgr:'" + root.path() + "/pic.raw' -flip '" + got + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -ss 30 -i '" + in + "' -frames:v 1 '" + ref + "'").c_str()), 0);
    // compare prints its metric on standard error, which run() captures. Its exit status is not
    // checked, since it is also non-zero for pictures that merely differ.
    const std::string psnr = run("compare -metric PSNR '" + got + "' '" + ref + "' null:");
    // Identical pictures have an infinite PSNR, replaced here by 1000. Output without a leading
    // number becomes 0 and fails the limit.
    const double db = psnr.find("inf") != std::string::npos ? 1000.0 : std::atof(psnr.c_str());
    std::printf("PSNR %.2f dB\n", db);
    // 30 dB allows a root mean square error of about 8 of 255 levels, which leaves room for
    // differing colour conversion.
    EXPECT_GE(db, 30.0) << psnr;
}
