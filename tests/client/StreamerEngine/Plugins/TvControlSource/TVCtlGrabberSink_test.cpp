#include "kiv/tvcontrolsource/TVCtlGrabberSink.h"

#include "kiv/platform/capture/DtFilter.h"

#include "GrabberTestSupport.h"
#include "LogCapture.h"
#include "TestFilters.h"

#include <gtest/gtest.h>

using namespace kiv::capture;
using tvtest::TypedSource;

namespace {

struct SourceGraph {
    FilterGraph graph;
    CaptureGraphBuilder builder{&graph};
    RecordingCallback audio, video;
    std::shared_ptr<TypedSource> source;
    std::unique_ptr<TVCtlGrabberSink> sink = std::make_unique<TVCtlGrabberSink>(&audio, &video);

    explicit SourceGraph(std::vector<TypedSource::Offer> offers) : source(std::make_shared<TypedSource>(offers))
    {
        EXPECT_EQ(graph.addFilter(source, L"Stream Buffer Source"), S_OK);
    }
    ~SourceGraph() { sink.reset(); }
    int count(const std::function<bool(const FilterRef&)>& test) const
    {
        int n = 0;
        for (const auto& f : graph.filters())
            n += test(f) ? 1 : 0;
        return n;
    }
    int decrypters() const
    {
        return count([](const FilterRef& f) { return dynamic_cast<DtFilter*>(f.get()) != nullptr; });
    }
    void deliver(size_t pin, int64_t start)
    {
        MediaSample sample;
        sample.data = {1, 2, 3};
        sample.hasTime = true;
        sample.start = start;
        sample.end = start + 400000;
        sample.syncPoint = true;
        source->out(pin)->deliver(sample);
    }
};

} // namespace

TEST(TVCtlGrabberSink, TaggedPinsGoThroughATagRemoverEachAndDeliverToTheCallbacks)
{
    TempRoot root;
    LogCapture log;
    SourceGraph g({{guids::kMediaVideo, guids::kSubEtdtTagged}, {guids::kMediaAudio, guids::kSubEtdtTagged}});
    ASSERT_EQ(g.sink->addGrabber(&g.builder, g.source.get(), false), S_OK);
    EXPECT_EQ(g.decrypters(), 2);
    // decrypter -> grabber -> renderer, for each kind
    Pin* videoIn = g.sink->videoGrabber()->inputPin()->connectedTo();
    ASSERT_TRUE(videoIn);
    EXPECT_NE(dynamic_cast<DtFilter*>(&videoIn->filter()), nullptr);
    EXPECT_TRUE(g.sink->videoGrabber()->outputPin()->connectedTo());
    EXPECT_TRUE(g.sink->audioGrabber()->outputPin()->connectedTo());
    for (int i = 0; i < 3; ++i) {
        g.deliver(0, 10000000 + i * 400000);
        g.deliver(1, 10000000 + i * 400000);
    }
    EXPECT_GE(g.video.count(), 2u);
    EXPECT_GE(g.audio.count(), 2u);
    EXPECT_EQ(g.video.samples.front().streamId, 1);
    EXPECT_EQ(g.audio.samples.front().streamId, 0);
    MediaType video;
    g.sink->getVideoMediaType(video);
    EXPECT_EQ(video.subtype, guids::kSubEtdtTagged);
    EXPECT_EQ(log.count("Encrypted pins detected"), 1);
}

TEST(TVCtlGrabberSink, PlainPinsAreRenderedWithoutATagRemover)
{
    TempRoot root;
    const struct {
        const char* what;
        std::vector<TypedSource::Offer> offers;
        HRESULT result;
        bool videoConnected;
    } cases[] = {
        {"video and audio", {{guids::kMediaVideo, guids::kSubMpeg2Video}, {guids::kMediaAudio, guids::kSubMpeg1Payload}},
         S_OK, true},
        // A stream pin is taken as a stream even beside a tagged video pin.
        {"stream", {{guids::kMediaStream, guids::kSubMpeg2Transport}, {guids::kMediaVideo, guids::kSubEtdtTagged}},
         S_OK, false},
        {"audio only", {{guids::kMediaAudio, guids::kSubMpeg1Payload}}, E_FAIL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SourceGraph g(c.offers);
        EXPECT_EQ(g.sink->addGrabber(&g.builder, g.source.get(), false), c.result);
        EXPECT_EQ(g.decrypters(), 0);
        EXPECT_EQ(g.sink->videoGrabber()->inputPin()->connectedTo() != nullptr, c.videoConnected);
    }
}

TEST(TVCtlGrabberSink, ListsTheCompressedTypesOfTheBuffer)
{
    const auto video = TVCtlGrabberSink::setMpgVideoMediaType();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].subtype, guids::kSubMpeg2Video);
    const auto audio = TVCtlGrabberSink::setMpgAudioMediaType();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].subtype, guids::kSubDolbyAc3);
    for (const auto& type : audio)
        EXPECT_EQ(type.majorType, guids::kMediaAudio);
}
