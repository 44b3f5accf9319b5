// The feed read by the RTSP server's own feed receiver: what the plug-in
// announces is what the server describes to its players.

#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtspsink/RtspSinkPlugin.h"

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "RtspFeedReader.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace kiv::streamer;
using kiv::rtspsink::RtspSinkPlugin;
using kiv::rtspsink::test::FeedCapture;

namespace {

// The duration is fixed at 40000 microseconds, which is 25 samples a second.
SamplePacket* sample(PACKETTYPE type, uint64_t time, bool key, uint32_t size)
{
    auto* packet = new SimpleSamplePacket();
    auto* data = new unsigned char[size ? size : 1];
    std::memset(data, 0x42, size);
    packet->set(type, data, size, time, 40000, key);
    return packet;
}

} // namespace

TEST(RtspSinkReceiver, ServerDescribesTheAnnouncedStream)
{
    TempRoot root;
    FeedCapture capture;
    MediumDescriptionInternal medium;
    medium.setExtension("3gp");
    // 12500 ms, chosen with a fraction of a second so that the range in the description has to
    // show 12.5.
    medium.setDuration(12500);
    InputStreamDescriptionInternal input;
    OutputStreamDescriptionInternal output;
    // Input and output get the same values, so the result does not depend on which side the
    // plug-in reads.
    for (AudioPacketDescription* audio : {input.getAudioDescription(), output.getAudioDescription()}) {
        audio->setCodec("aac");
        audio->setSampleRate(22050);
        audio->setChannels(1);
        audio->setBitrate(24000);
    }
    for (VideoPacketDescription* video : {input.getVideoDescription(), output.getVideoDescription()}) {
        video->setCodec("h263");
        video->setWidth(176);
        video->setHeight(144);
        video->setBitrate(128000);
    }
    output.setExtraStreamValue(capture.port());
    std::unique_ptr<RequestedStreamDescriptionInternal> requested(output.clone());
    RtspSinkPlugin plugin;
    // No options are passed, so AAC stays with its default LATM form, which the rtpmap line below
    // expects.
    ASSERT_EQ(plugin.init(1234, nullptr, &medium, &input, requested.get(), nullptr), PLUGIN_OK);
    ASSERT_TRUE(plugin.start());
    plugin.write(sample(AUDIO, 0, false, 300));
    // The server has to cope with a split sample in the middle of the feed: 61400 bytes and then
    // 8600.
    plugin.write(sample(VIDEO, 0, true, 70000)); // two datagrams
    plugin.write(sample(VIDEO, 40000, false, 500));
    plugin.write(sample(END, kEndPacketTime, false, 0));

    CEncReceiver receiver;
    // The feed is captured to its end first and then handed over in order; the receiver still
    // answers for the stream after the end datagrams.
    for (const auto& datagram : capture.drain())
        receiver.HandlePacket(datagram.data(), datagram.size());
    EXPECT_EQ(receiver.GetStreamName(), "1234.3gp");
    EXPECT_EQ(receiver.GetStreamCount(), 2);
    char sdp[8192];
    // The buffer is read as text below, so a failed call must stop the test here.
    ASSERT_GT(receiver.GetSDPFile("rtsp://127.0.0.1:954/1234.3gp", "127.0.0.1", sdp, sizeof sdp), 0);
    const std::string text = sdp;
    EXPECT_NE(text.find("a=rtpmap:97 MP4A-LATM/22050/1"), std::string::npos) << text;
    // No audio configuration was set, so this is the fallback built from 0x12 0x13.
    EXPECT_NE(text.find("config=400024263fc0"), std::string::npos) << text;
    EXPECT_NE(text.find("a=rtpmap:96 H263-1998/90000"), std::string::npos) << text;
    // The server writes the end of the range in seconds, with two spaces of padding in front.
    EXPECT_NE(text.find("a=range:npt=0-  12.5"), std::string::npos) << text;
}
