#pragma once
// The overlay transcoder: draws a ready RGB24 picture over decoded RGB24
// video frames, in place. The picture is the logo (bottom right, 15 % of the
// frame height, a margin of 2 %) or, for media whose protocol holds "text", a
// banner as wide as the frame with the medium's title. It neither decodes
// pictures nor draws text: the image service makes the picture, asked once
// during init over the plug-in's own bus satellite, which offers no service.
// Without a picture, and for other pixel formats, frames pass unchanged.
#include "kiv/foundation/PacketQueue.h"
#include "kiv/streamer/TranscoderPluginInterface.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::streamer {

class OverlayFilterPlugin : public TranscoderPluginInterface, public VekSatellite {
public:
    /// The picture file of the logo, installed beside the programs.
    static constexpr const wchar_t* kLogoFile = L"KivLogoOverlay.png";
    /// Frames smaller than this in either direction are refused.
    static constexpr int kMinimumSide = 64;

    OverlayFilterPlugin() = default;
    ~OverlayFilterPlugin() override = default;

    /// 2 for a frame below 64 × 64; otherwise asks for the picture and gives
    /// 0, also when none came (the frames then pass unchanged).
    PluginErrorCodes init(const MediumDescription* medium, const InputStreamDescription* input,
                          const RequestedStreamDescription* requested, const MapGeneric* options) override;
    void getOutputStreamDescription(OutputStreamDescription* description) override;
    /// The next sample, waiting for one, with the picture drawn on RGB24
    /// video; false once the queue is aborted.
    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override;
    /// Releases the sample given as context; without one deletes data.
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    bool start() override { return true; }
    /// Aborts the queue: waiting writers and readers return.
    bool stop() override;
    /// Takes over the caller's reference; waits while 5 samples are queued,
    /// drops the sample once stopped.
    void write(SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}

    /// How large the picture is (for the engine's log and tests).
    uint32_t imageWidth() const { return m_imageWidth; }
    uint32_t imageHeight() const { return m_imageHeight; }
    bool hasImage() const { return !m_imageData.empty(); }

protected:
    void DeclareServices() override {}

private:
    /// Asks the image service for the picture; true when a usable one arrived.
    bool buildImage();
    /// Blends the picture into one RGB24 frame of the input size.
    void overlayRGB24(SamplePacket* packet);
    /// The bus name of this instance: unique among the engines of the machine.
    static std::wstring satelliteName();

    PacketQueue m_queue{5, 0};
    std::unique_ptr<OutputStreamDescription> m_outputDescription;
    int m_pixelFormat{0};
    uint32_t m_frameWidth{0};
    uint32_t m_frameHeight{0};
    /// The margin until the picture arrives, then its left column.
    uint32_t m_left{0};
    uint32_t m_top{0};
    /// The size asked for, then the size received.
    uint32_t m_imageWidth{0};
    uint32_t m_imageHeight{0};
    uint8_t m_alpha{0};
    /// The received RGB24 picture, rows top first; empty until received.
    std::vector<unsigned char> m_imageData;
    std::wstring m_imagePath;
    std::wstring m_text;
    /// 1 text banner, 0 logo.
    int m_textMode{0};
};

} // namespace kiv::streamer
