// flv_rewrite_cli in.flv out.flv durationMs: the header block of an FLV file
// (file header, metadata tag and the codec sequence headers behind it, as
// the muxer delivers it) rebuilt by the FLV header rewriter for an H.264 and
// AAC stream of 320x240 at 25 fps; the rest of the file is copied after it.
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/FLVHeaderRewriter.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

using namespace kiv::streamer;

namespace {

uint32_t be24(const unsigned char* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

/// The end of the header block: the metadata tag and every sequence-header
/// tag behind it.
size_t headerBlockEnd(const std::vector<unsigned char>& f)
{
    size_t at = 13;
    bool first = true;
    while (at + 11 + 2 <= f.size()) {
        const unsigned char type = f[at];
        const uint32_t size = be24(&f[at + 1]);
        const unsigned char* body = &f[at + 11];
        const bool sequenceHeader = size >= 2 && body[1] == 0 &&
                                    ((type == 9 && (body[0] & 0x0F) == 7) || (type == 8 && (body[0] >> 4) == 10));
        if (!(first && type == 0x12) && !sequenceHeader)
            break;
        first = false;
        at += 11 + size + 4;
    }
    return at < f.size() ? at : f.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: flv_rewrite_cli in.flv out.flv durationMs\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> flv((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = headerBlockEnd(flv);

    MediumDescriptionInternal medium;
    medium.setDuration(std::strtoull(argv[3], nullptr, 10));
    medium.setSize(flv.size());
    InputStreamDescriptionInternal input;
    input.store().video->setCodec("raw");
    input.store().video->setWidth(320);
    input.store().video->setHeight(240);
    input.store().audio->setCodec("raw");
    RequestedStreamDescriptionInternal requested;
    requested.store().format = "flv";
    requested.store().video->setCodec("h264");
    requested.store().video->setWidth(320);
    requested.store().video->setHeight(240);
    requested.store().video->setFrameRate(25.0);
    requested.store().video->setBitrate(300000);
    requested.store().audio->setCodec("aac");
    requested.store().audio->setBitrate(64000);
    auto profile = kiv::codecplugins::FFMpegStreamingProfile::create(nullptr, &medium, &input, &requested);
    if (!profile)
        return 1;
    kiv::codecplugins::FLVHeaderRewriter rewriter(flv.data(), static_cast<uint32_t>(end), *profile);
    if (!rewriter.rewrite()) {
        std::fprintf(stderr, "flv_rewrite_cli: header block not rebuilt\n");
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(rewriter.getBlock()), rewriter.getBlockSize());
    out.write(reinterpret_cast<const char*>(flv.data() + end), static_cast<std::streamsize>(flv.size() - end));
    std::printf("header block %zu bytes, rebuilt %u bytes\n", end, rewriter.getBlockSize());
    return 0;
}
