#pragma once
// A raw-frame harness for the filter transcoders: stream descriptions of a
// raw video input and a requested size, samples written straight into the
// plug-in and frames read back (a read that does not return in time fails).

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

namespace rawframes {

using Bytes = std::vector<unsigned char>;

struct Frame {
    kiv::streamer::PACKETTYPE type{kiv::streamer::END};
    Bytes bytes;
    uint64_t time{0};
    uint64_t duration{0};
    bool flag{false};
    /// Whether the frame came back as the written sample (not a new frame).
    bool passedAsSample{false};
};

inline kiv::streamer::SimpleSamplePacket* packetOf(kiv::streamer::PACKETTYPE type, const Bytes& bytes,
                                                   uint64_t time = 0)
{
    auto* packet = new kiv::streamer::SimpleSamplePacket();
    unsigned char* data = nullptr;
    if (!bytes.empty()) {
        data = new unsigned char[bytes.size()];
        std::memcpy(data, bytes.data(), bytes.size());
    }
    packet->set(type, data, static_cast<uint32_t>(bytes.size()), time, 40000, true);
    return packet;
}

/// One plug-in between a raw video input and a requested picture size.
template <typename Plugin>
class Rig {
public:
    Rig(int pixelFormat, int width, int height, int targetWidth, int targetHeight)
    {
        auto& in = m_input.store();
        in.audio->setCodec("none");
        in.video->setCodec("raw");
        in.video->setPixelFormat(pixelFormat);
        in.video->setWidth(width);
        in.video->setHeight(height);
        auto& req = m_requested.store();
        req.audio->setCodec("none");
        req.video->setCodec("raw");
        req.video->setWidth(targetWidth);
        req.video->setHeight(targetHeight);
        m_plugin = std::make_unique<Plugin>();
    }

    int init(const kiv::streamer::MediumDescription* medium = nullptr)
    {
        return m_plugin->init(medium, &m_input, &m_requested, nullptr);
    }
    Plugin& plugin() { return *m_plugin; }
    void write(kiv::streamer::PACKETTYPE type, const Bytes& bytes, uint64_t time = 0)
    {
        m_plugin->write(packetOf(type, bytes, time));
    }

    /// readFrame within two seconds; false when it gave nothing.
    bool read(Frame& frame)
    {
        auto pending = std::async(std::launch::async, [&] {
            unsigned char* data = nullptr;
            unsigned int size = 0;
            void* context = nullptr;
            if (!m_plugin->readFrame(frame.type, data, size, frame.time, frame.duration, context, frame.flag))
                return false;
            frame.bytes.assign(data, data + size);
            frame.passedAsSample = context != nullptr;
            m_plugin->freeFrame(data, context);
            return true;
        });
        if (pending.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "readFrame waits";
            m_plugin->stop();
            pending.wait();
            return false;
        }
        return pending.get();
    }
    Frame readOne()
    {
        Frame frame;
        EXPECT_TRUE(read(frame));
        return frame;
    }

private:
    kiv::streamer::InputStreamDescriptionInternal m_input;
    kiv::streamer::RequestedStreamDescriptionInternal m_requested;
    std::unique_ptr<Plugin> m_plugin;
};

/// A frame of size bytes whose byte i is a pattern of i (never all equal).
inline Bytes pattern(size_t size, unsigned seed = 7)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>((i * 31 + seed + i / 251) & 0xFF);
    return out;
}

} // namespace rawframes
