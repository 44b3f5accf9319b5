#include "kiv/overlayfilter/OverlayFilterPlugin.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ListenAddress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace kiv::streamer {

namespace {

/// The banner's height in pixels, and its colours (bytes from the low end:
/// red, green, blue, alpha): a black background and a dark yellow text.
constexpr uint32_t kBannerHeight = 40;
constexpr LONG kBannerBackground = 0;
constexpr LONG kBannerText = 0xB0B0;
/// The logo blends at 80 of 255; the banner is opaque.
constexpr uint8_t kLogoAlpha = 80;
constexpr uint8_t kBannerAlpha = 255;

/// The logo file in the installation's programs folder, as an absolute path:
/// the image service runs in another process with another working folder.
std::wstring logoPath()
{
    std::filesystem::path folder(platform::wideToUtf8(CFileTools::getInstallBinFolder()));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (!error)
        folder = absolute;
    return platform::utf8ToWide((folder / platform::wideToUtf8(OverlayFilterPlugin::kLogoFile)).string());
}

} // namespace

std::wstring OverlayFilterPlugin::satelliteName()
{
    // Two engines may start in the same second, so no clock is used: the
    // process id followed by a counter of four digits is unique on the machine
    // (a fixed width keeps one process's names from meeting another's).
    static std::atomic<unsigned> counter{0};
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"KivStreamerClient_Overlay%ld%04u",
                  static_cast<long>(::getpid()), counter.fetch_add(1) % 10000);
    return name;
}

PluginErrorCodes OverlayFilterPlugin::init(const MediumDescription* medium, const InputStreamDescription* input,
                                           const RequestedStreamDescription*, const MapGeneric*)
{
    if (!input)
        return PLUGIN_NOT_AVAILABLE;
    auto* in = const_cast<InputStreamDescription*>(input);
    VideoPacketDescription* video = in->getVideoDescription();
    if (!video || video->getWidth() < kMinimumSide || video->getHeight() < kMinimumSide)
        return PLUGIN_NOT_AVAILABLE;
    m_pixelFormat = video->getPixelFormat();
    m_frameWidth = static_cast<uint32_t>(video->getWidth());
    m_frameHeight = static_cast<uint32_t>(video->getHeight());

    auto* described = const_cast<MediumDescription*>(medium);
    const char* protocol = described ? described->getProtocol() : nullptr;
    if (protocol && std::strstr(protocol, "text")) {
        m_textMode = 1;
        const char* title = described->getTitle();
        m_text = platform::utf8ToWide(title ? title : "");
        m_imagePath.clear();
        m_imageWidth = m_frameWidth;
        m_imageHeight = kBannerHeight;
        m_left = 0;
        m_alpha = kBannerAlpha;
    } else {
        m_textMode = 0;
        m_imageWidth = m_imageHeight = m_frameHeight * 15 / 100;
        m_left = m_frameHeight * 2 / 100;
        m_alpha = kLogoAlpha;
        m_imagePath = logoPath();
        m_text.clear();
    }
    m_top = 0;
    buildImage();
    m_outputDescription.reset(in->toOutputStreamDescription());
    return m_outputDescription ? PLUGIN_OK : PLUGIN_NOT_AVAILABLE;
}

bool OverlayFilterPlugin::buildImage()
{
    m_imageData.clear();
    if (!isConnected() && Connect(kiv::foundation::directoryHost().c_str(), satelliteName().c_str()) != 0)
        return false;
    std::vector<unsigned char> bytes;
    LONG width = 0;
    LONG height = 0;
    try {
        HeldVariant parameters, result, codes, answer;
        // The service reads colours from any list of six, so the logo's
        // request, which has none, carries four elements only.
        VUtil::CreateVariantArray(parameters.v, m_textMode ? 6 : 4);
        if (!m_imagePath.empty())
            VUtil::PutElement_wstring(parameters.v, 0, m_imagePath);
        VUtil::PutElement_wstring(parameters.v, 1, m_text);
        VUtil::PutElement_long(parameters.v, 2, static_cast<LONG>(m_imageWidth));
        VUtil::PutElement_long(parameters.v, 3, static_cast<LONG>(m_imageHeight));
        if (m_textMode) {
            VUtil::PutElement_long(parameters.v, 4, kBannerBackground);
            VUtil::PutElement_long(parameters.v, 5, kBannerText);
        }
        if (Request(L"TzImageProcessor", L"Generate Text Image", parameters.v, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return false;
        if (VUtil::GetSingleRetcode(codes.v) != 0)
            return false;
        VUtil::GetElement_VARIANT(result.v, 0, answer.v);
        unsigned char* received = nullptr;
        int count = 0;
        VUtil::GetElement_byteArray(answer.v, 0, &received, &count);
        std::unique_ptr<unsigned char[]> owned(received);
        if (received && count > 0)
            bytes.assign(received, received + count);
        width = VUtil::GetElement_long(answer.v, 1);
        height = VUtil::GetElement_long(answer.v, 2);
    } catch (const VekException& e) {
        logWarn(L"OverlayFilterPlugin::buildImage : unreadable answer of the image service: %ls", e.getMessage());
        return false;
    } catch (const std::exception& e) {
        logWarn(L"OverlayFilterPlugin::buildImage : unreadable answer of the image service: %s", e.what());
        return false;
    }

    // The picture must lie inside the frame (with its margin) and the bytes
    // must cover it; an answer that breaks either is not drawn at all.
    const uint32_t margin = m_left;
    const bool sized = width > 0 && height > 0 && uint64_t(width) + margin <= m_frameWidth &&
                       uint64_t(height) + margin <= m_frameHeight;
    if (!sized || bytes.size() < uint64_t(width) * uint64_t(height) * 3) {
        logWarn(L"OverlayFilterPlugin::buildImage : image of %dx%d in %zu bytes does not fit a %ux%u frame, not drawn",
                static_cast<int>(width), static_cast<int>(height), bytes.size(), m_frameWidth, m_frameHeight);
        return false;
    }
    m_imageWidth = static_cast<uint32_t>(width);
    m_imageHeight = static_cast<uint32_t>(height);
    m_top = m_frameHeight - margin - m_imageHeight;
    m_left = m_frameWidth - margin - m_imageWidth;
    if (m_pixelFormat == PIXEL_BGR24) {
        // Bottom-up rows of blue, green, red.
        const size_t row = size_t{m_imageWidth} * 3;
        for (uint32_t r = 0; r < m_imageHeight / 2; ++r)
            std::swap_ranges(bytes.begin() + r * row, bytes.begin() + (r + 1) * row,
                             bytes.begin() + (m_imageHeight - 1 - r) * row);
        for (size_t i = 0; i + 2 < size_t{m_imageWidth} * m_imageHeight * 3; i += 3)
            std::swap(bytes[i], bytes[i + 2]);
    }
    m_imageData = std::move(bytes);
    return true;
}

void OverlayFilterPlugin::overlayRGB24(SamplePacket* packet)
{
    if (m_imageData.empty())
        return;
    if (packet->getSize() < uint64_t{m_frameWidth} * m_frameHeight * 3) {
        logWarn(L"OverlayFilterPlugin::overlayRGB24 : frame of %u bytes is shorter than %ux%u, not drawn",
                packet->getSize(), m_frameWidth, m_frameHeight);
        return;
    }
    unsigned char* frame = packet->getData();
    const unsigned keep = 255u - m_alpha;
    for (uint32_t y = 0; y < m_imageHeight; ++y) {
        const unsigned char* s = m_imageData.data() + size_t{y} * m_imageWidth * 3;
        unsigned char* d = frame + (size_t{m_top + y} * m_frameWidth + m_left) * 3;
        for (uint32_t x = 0; x < m_imageWidth; ++x, s += 3, d += 3) {
            // Near-black logo pixels are its transparent background.
            if (!m_textMode && (s[0] <= 1 || s[1] <= 1))
                continue;
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<unsigned char>((keep * d[c] + m_alpha * s[c]) / 255u);
        }
    }
}

bool OverlayFilterPlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                    uint64_t& duration, void*& context, bool& flag)
{
    SamplePacket* packet = m_queue.getPacket(true);
    if (!packet)
        return false;
    time = packet->getTime();
    duration = packet->getDuration();
    flag = packet->getFlag();
    type = packet->getType();
    if (type == VIDEO && m_pixelFormat == PIXEL_RGB24)
        overlayRGB24(packet);
    context = packet;
    data = packet->getData();
    size = packet->getSize();
    return true;
}

void OverlayFilterPlugin::freeFrame(unsigned char* data, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
    else
        delete[] data;
}

void OverlayFilterPlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (m_outputDescription && description)
        m_outputDescription->copyTo(description);
}

bool OverlayFilterPlugin::stop()
{
    m_queue.abort();
    return true;
}

bool OverlayFilterPlugin::close()
{
    stop();
    m_outputDescription.reset();
    return true;
}

void OverlayFilterPlugin::write(SamplePacket* packet)
{
    if (packet)
        m_queue.addPacket(packet);
}

} // namespace kiv::streamer
