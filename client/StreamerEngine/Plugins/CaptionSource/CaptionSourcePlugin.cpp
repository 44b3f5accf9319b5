/*
 * Turns the text carried in a medium's URL into one RGB24 picture and serves it as raw video.
 * open() cuts out the text and has buildImage() fetch the picture over the bus, so it has to
 * succeed before readFrame() delivers anything. buildImage() leaves the bytes in m_picture and
 * their size in m_width and m_height, which the stream description and readFrame() then use. The
 * bus connection outlives a request and is given up in the destructor.
 */
#include "kiv/captionsource/CaptionSourcePlugin.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/streamer/Error.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescription.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekDirectoryContract.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

namespace kiv::streamer {

namespace {

// Side of the square picture asked for; the answer may have another size, which then replaces it.
constexpr int kPictureSide = 240;
/// Larger answers are not pictures this plug-in asked for.
constexpr int64_t kMaxSide = 4096;

/// The directory's address: the setting vek.listenAddress, the loopback
/// address when it is unset or no IPv4 address.
std::wstring busAddress()
{
    // inet_pton takes dotted IPv4 text and nothing else, so a setting such as "localhost" also
    // ends at the default below.
    std::wstring value;
    auto registry = CRegistry::getInstance();
    if (registry && registry->getString(kVekConfigKey, kVekListenAddressValue, value) && !value.empty()) {
        in_addr address{};
        if (::inet_pton(AF_INET, wideToUtf8(value).c_str(), &address) == 1)
            return value;
    }
    return utf8ToWide(kVekDefaultListenAddress);
}

} // namespace

CaptionSourcePlugin::CaptionSourcePlugin() = default;

CaptionSourcePlugin::~CaptionSourcePlugin()
{
    // Done in the destructor's body, while this class's members still exist.
    Disconnect();
}

long CaptionSourcePlugin::getProcessId()
{
    return static_cast<long>(::getpid());
}

bool CaptionSourcePlugin::open(const MediumDescription* medium, Error* error)
{
    auto* source = const_cast<MediumDescription*>(medium);
    const char* protocol = source ? source->getProtocol() : nullptr;
    std::wstring url;
    assignWideFromUtf8CString(url, source ? source->getUrl() : nullptr);
    m_text.clear();
    if (protocol && strcasecmp(protocol, "kiverror://") == 0)
        m_text = url.size() > 11 ? url.substr(11) : L"";
    else if (protocol && strcasecmp(protocol, "text://") == 0)
        m_text = url.size() > 7 ? url.substr(7) : L"";
    assignWideFromUtf8CString(m_title, source ? source->getTitle() : nullptr);
    m_background = L"kivLogo_120.jpg";
    m_width = kPictureSide;
    m_height = kPictureSide;
    if (buildImage())
        return true;
    if (error) {
        error->setCode(-1);
        error->setMessage("Failed to generate image");
    }
    return false;
}

bool CaptionSourcePlugin::buildImage()
{
    // The process id keeps the bus names of several engine processes apart.
    const std::wstring name = L"KivStreamerClient_CaptionSource" + std::to_wstring(getProcessId());
    // A connection left from an earlier call is used again.
    if (!isConnected() && Connect(busAddress().c_str(), name.c_str()) != 0) {
        logWarn(L"CaptionSourcePlugin::buildImage : no connection to the bus");
        return false;
    }
    try {
        HeldVariant parameters, result, codes, answer;
        // The service gets its arguments by position: background, text, width, height.
        VUtil::CreateVariantArray(parameters.v, 4);
        VUtil::PutElement_wstring(parameters.v, 0, m_background);
        VUtil::PutElement_wstring(parameters.v, 1, m_text);
        VUtil::PutElement_long(parameters.v, 2, m_width);
        VUtil::PutElement_long(parameters.v, 3, m_height);
        // Both have to be 0: what Request returns and the return code taken from codes.
        if (Request(L"TzImageProcessor", L"Generate Text Image", parameters.v, &result.v, VEK_NOFLAGS, &codes.v) != 0 ||
            VUtil::GetSingleRetcode(codes.v) != 0) {
            logWarn(L"CaptionSourcePlugin::buildImage : the image service made no picture");
            return false;
        }
        // The first result element is itself an array: the picture's bytes, its width, its height.
        VUtil::GetElement_VARIANT(result.v, 0, answer.v);
        unsigned char* received = nullptr;
        int count = 0;
        VUtil::GetElement_byteArray(answer.v, 0, &received, &count);
        // Owned at once, because the reads below can throw and the early return must free the
        // bytes too.
        std::unique_ptr<unsigned char[]> owned(received);
        const int64_t width = VUtil::GetElement_long(answer.v, 1);
        const int64_t height = VUtil::GetElement_long(answer.v, 2);
        // The bytes are streamed as raw RGB24 frames of that size: anything
        // else would be read past its end downstream.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !received ||
            static_cast<int64_t>(count) != width * height * 3) {
            logWarn(L"CaptionSourcePlugin::buildImage : %d bytes are no %lldx%lld picture", count,
                    static_cast<long long>(width), static_cast<long long>(height));
            return false;
        }
        // Copied after all checks have passed, together with the answer's size, so that the
        // description matches the bytes.
        m_picture.assign(received, received + count);
        m_width = static_cast<int>(width);
        m_height = static_cast<int>(height);
    } catch (const VekException& e) {
        logWarn(L"CaptionSourcePlugin::buildImage : unreadable answer of the image service: %ls", e.getMessage());
        return false;
    } catch (const std::exception& e) {
        logWarn(L"CaptionSourcePlugin::buildImage : unreadable answer of the image service: %s", e.what());
        return false;
    }
    return true;
}

void CaptionSourcePlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (!description)
        return;
    VideoPacketDescription* video = description->getVideoDescription();
    video->setCodec("raw");
    video->setPixelFormat(PIXEL_RGB24);
    video->setExtraVideoValue(1);
    video->setNumber(m_width * m_height * 3);
    // 24 bits per pixel times 10 pictures a second make 240: a 240x240 picture gives 13824000 bits
    // a second.
    video->setBitrate(m_width * m_height * 240);
    video->setWidth(m_width);
    video->setHeight(m_height);
    // Has to agree with kFrameDuration, by which readFrame() advances the time.
    video->setFrameRate(10.0);
}

bool CaptionSourcePlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                    uint64_t& duration, void*&, bool&)
{
    if (m_picture.empty())
        return false;
    type = VIDEO;
    // Points into m_picture without a copy, so the data holds until the picture is replaced or the
    // plug-in destroyed. Times run 0, 100000, 200000; the call returns at once and does no pacing.
    data = m_picture.data();
    size = static_cast<unsigned>(m_picture.size());
    time = m_nextTime;
    duration = kFrameDuration;
    m_nextTime += kFrameDuration;
    return true;
}

// Nothing to free: m_picture still owns the bytes readFrame() gave out.
void CaptionSourcePlugin::freeFrame(unsigned char*, void*) {}

bool CaptionSourcePlugin::updateMedium(const MediumDescription*, Error* error)
{
    // The engine reads the code: a caption is never changed in place, and
    // its refusal has always been 2.
    if (error)
        error->setCode(2);
    return false;
}

void CaptionSourcePlugin::getMediumDescription(MediumDescription* description)
{
    if (!description)
        return;
    description->setTitle(wideToUtf8(m_title).c_str());
    // The duration does not end the stream: readFrame() goes on past it.
    description->setDuration(60000);
    description->setSeekable(false);
    description->setLive(true);
}

} // namespace kiv::streamer
