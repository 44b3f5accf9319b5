// segment_cli: raw 4:2:0 pictures from standard input, encoded with libx264
// as the encoder sets up its main video and one low-bitrate twin, muxed into
// segment files. Each announced segment is copied to the folder given (as the
// HTTP output would serve it); at the end the cache folder is printed, after
// close has deleted the segment files.
//
// usage: segment_cli WIDTH HEIGHT FPS TWIN_BITRATE COPY_FOLDER < frames.yuv

#include "kiv/codecplugins/FFMpegCodecSettings.h"
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/MpegTSSegmentedMuxer.h"
#include "kiv/codecplugins/MuxerOwner.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace kiv::codecplugins;

namespace {

// Feeds each raw picture to two H.264 encoders, a main one and a low-bitrate twin, and hands their
// packets to one segmenting muxer. Params supplies the options that make the profile ask for the
// twin, and CopyingOwner receives the muxer's callback for each finished segment. The order
// matters: encoders are configured and opened before their streams are added, the header comes
// before any packet, and both encoders are flushed before the trailer. Closing the muxer removes
// its segment files, so the copies must be made during the callbacks.
class Params : public kiv::streamer::MapGeneric {
public:
    void set(const std::string& key, const std::string& value) { m_values[key] = value; }
    // The requested key is lowercased before the lookup but set stores keys as given, so options
    // must be set in lower case to be found. A missing key gives null. The returned pointer
    // belongs to the map entry and lasts until that value changes.
    const char* getValue(const char* key) override
    {
        std::string k = key ? key : "";
        for (char& c : k)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = m_values.find(k);
        return it == m_values.end() ? nullptr : it->second.c_str();
    }

private:
    std::map<std::string, std::string> m_values;
};

// Keeps segments by copying each one as it is announced; header and packet bytes are ignored. The
// muxer gets a pointer to this object, so it must outlive the muxer's use of it.
class CopyingOwner : public MuxerOwner {
public:
    explicit CopyingOwner(std::string folder) : m_folder(std::move(folder)) {}
    void headerBytes(const uint8_t*, int) override {}
    void packetBytes(const uint8_t*, int) override {}
    void segmentFinished(const SegmentAnnouncement& segment) override
    {
        const std::filesystem::path from(kiv::platform::wideToUtf8(segment.path));
        std::filesystem::copy_file(from, m_folder / from.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::printf("segment %s time %lld duration %lld\n", from.filename().c_str(),
                    static_cast<long long>(segment.time), static_cast<long long>(segment.duration));
    }

private:
    std::filesystem::path m_folder;
};

// The bitrate doubles as the route: 0 means the main encoder, and a nonzero value sends packets to
// the twin's format context. The twin's bitrate must therefore not be 0.
struct Encoder {
    AVCodecContext* context{nullptr};
    int bitrate{0};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: segment_cli WIDTH HEIGHT FPS TWIN_BITRATE COPY_FOLDER\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const double fps = std::atof(argv[3]);
    const int twinBitrate = std::atoi(argv[4]);

    kiv::streamer::InputStreamDescriptionInternal input;
    input.store().video->setCodec("raw");
    input.store().video->setWidth(width);
    input.store().video->setHeight(height);
    input.store().video->setFrameRate(fps);
    kiv::streamer::RequestedStreamDescriptionInternal requested;
    requested.store().format = "mpegts";
    requested.store().video->setCodec("h264");
    requested.store().video->setBitrate(600000);
    requested.store().video->setFrameRate(fps);
    requested.store().audio->setCodec("none");
    Params params;
    params.set("needlowbitratestream", "1");
    params.set("lowvideobitrate1", std::to_string(twinBitrate));
    kiv::streamer::MediumDescriptionInternal medium;
    auto profile = FFMpegStreamingProfile::create(&params, &medium, &input, &requested);
    if (!profile)
        return 3;

    EncoderBuffers buffers;
    FFMpegCodecSettings settings(*profile, buffers);
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    Encoder main{avcodec_alloc_context3(x264), 0};
    Encoder twin{avcodec_alloc_context3(x264), twinBitrate};
    // Settings must be applied before avcodec_open2, which fixes them. The two calls report
    // success differently: the main one returns 0, the low one returns true.
    if (settings.adjustVideoCodecValues(main.context) != 0 ||
        !settings.adjustVideoCodecValuesLow(twin.context, twinBitrate) ||
        avcodec_open2(main.context, x264, nullptr) < 0 || avcodec_open2(twin.context, x264, nullptr) < 0) {
        std::fprintf(stderr, "segment_cli: the encoders do not open\n");
        return 4;
    }

    CopyingOwner owner(argv[5]);
    MpegTSSegmentedMuxer muxer(&owner, profile.get());
    if (muxer.init() != 0)
        return 5;
    // This index is used later to find the video stream in both format contexts, so the twin's
    // stream must sit at the same position as the main one.
    const int index = muxer.addStream(nullptr, main.context);
    muxer.addStream(muxer.getLowFormatContext(0), twin.context);
    muxer.setVideoStreamIndex(index);
    if (!muxer.writeHeader())
        return 6;
    std::printf("basePath %s\n", kiv::platform::wideToUtf8(muxer.getBasePath()).c_str());

    AVPacket* packet = av_packet_alloc();
    // Moves all packets an encoder has ready into the muxer. The loop ends when the encoder wants
    // more input or, after a flush, has nothing left.
    auto drain = [&](Encoder& e) {
        while (avcodec_receive_packet(e.context, packet) == 0) {
            AVFormatContext* target = e.bitrate ? muxer.getLowFormatContext(0) : muxer.getFormatContext();
            // Read from the stream for each packet, because writing the header may change a
            // stream's time base. From 1/25 to 1/90000, for example, a pts of 10 becomes 36000.
            const AVRational tb = target->streams[index]->time_base;
            const auto pts = static_cast<uint64_t>(av_rescale_q(packet->pts, e.context->time_base, tb));
            const auto dts = static_cast<uint64_t>(av_rescale_q(packet->dts, e.context->time_base, tb));
            if (!muxer.writeVideoPacket(packet->data, static_cast<unsigned>(packet->size), pts, dts,
                                        packet->flags & AV_PKT_FLAG_KEY, e.bitrate))
                std::fprintf(stderr, "segment_cli: a packet was refused\n");
            av_packet_unref(packet);
        }
    };
    AVFrame* picture = buffers.picture;
    // A 4:2:0 picture has a full-size luma plane and two quarter-size chroma planes: 320x240 takes
    // 115200 bytes, with the chroma planes starting at 76800 and 96000.
    std::vector<uint8_t> raw(static_cast<size_t>(width * height * 3 / 2));
    int64_t frame = 0;
    // An incomplete picture at the end of the input is dropped.
    while (std::fread(raw.data(), 1, raw.size(), stdin) == raw.size()) {
        // An encoder may still hold a reference to the previous picture's buffers; without this
        // the new pixels could overwrite a picture not yet encoded.
        av_frame_make_writable(picture);
        const uint8_t* planes[3] = {raw.data(), raw.data() + width * height, raw.data() + width * height * 5 / 4};
        for (int p = 0; p < 3; ++p) {
            const int w = p ? width / 2 : width;
            const int h = p ? height / 2 : height;
            // Copied row by row because a frame's line size can be larger than the visible width.
            for (int y = 0; y < h; ++y)
                std::copy(planes[p] + y * w, planes[p] + (y + 1) * w, picture->data[p] + y * picture->linesize[p]);
        }
        // Timestamps count frames, and both encoders get the same one, which keeps the twin
        // aligned with the main video.
        picture->pts = frame++;
        avcodec_send_frame(main.context, picture);
        drain(main);
        avcodec_send_frame(twin.context, picture);
        drain(twin);
    }
    // A null frame starts the flush: x264 holds pictures back for lookahead and reordering, and
    // those would be missing from the last segment if the trailer came first.
    avcodec_send_frame(main.context, nullptr);
    drain(main);
    avcodec_send_frame(twin.context, nullptr);
    drain(twin);
    av_packet_free(&packet);
    muxer.writeTrailer();
    muxer.close();
    // Freed only after the muxer is closed, since its streams were added from these contexts.
    avcodec_free_context(&main.context);
    avcodec_free_context(&twin.context);
    std::printf("frames %lld\ncache %s\n", static_cast<long long>(frame),
                kiv::platform::wideToUtf8(CFileTools::getTempSubFolder(L"KivStreamCache")).c_str());
    return 0;
}
