extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "ProcMaps.h"

#include <gtest/gtest.h>

#include <string>

// One test, since the libraries stay loaded once a call has opened them.
TEST(AvOnDemand, FFmpegIsMappedOnlyFromTheFirstCallWhichReachesIt)
{
    for (const char* library : {"/libavformat.so", "/libavcodec.so", "/libavutil.so"})
        EXPECT_FALSE(mappedInThisProcess(library)) << library << " is mapped before any call";

    // Three ticks of 1/1000 s make 3 * 90000 / 1000 = 270 ticks of 1/90000 s. The function belongs
    // to libavutil, yet libavformat must be mapped after it, so the first call into one library
    // brings in the other.
    EXPECT_EQ(270, av_rescale_q(3, AVRational{1, 1000}, AVRational{1, 90000}));
    EXPECT_TRUE(mappedInThisProcess("/libavformat.so"));

    AVFormatContext* context = nullptr;
    // A failed open leaves the context null, so there is nothing to close.
    EXPECT_EQ(AVERROR(ENOENT), avformat_open_input(&context, "/nonexistent/clip.mkv", nullptr, nullptr));
    EXPECT_EQ(nullptr, context);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    EXPECT_EQ(0, av_strerror(AVERROR(ENOENT), text, sizeof text));
    EXPECT_STREQ("No such file or directory", text);
    EXPECT_STREQ("h264", avcodec_get_name(AV_CODEC_ID_H264));
}
