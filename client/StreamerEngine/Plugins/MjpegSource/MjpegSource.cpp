#include "kiv/mjpegsource/MjpegSource.h"

#include "kiv/foundation/HTTPClient.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/streamer/Error.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/streamer/StreamDescription.h"

#include <QImage>

#include <boost/bind/bind.hpp>

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace kiv::mjpegsource {

using namespace streamer;

MjpegSource::MjpegSource(int measureMs)
    : m_parser([this](const uint8_t* body, size_t size) { return deliverPart(body, size); }), m_measureMs(measureMs)
{
    m_logger = std::make_shared<CBBLog>(L"MjpegSource.log", false, 0x80000);
    setModuleLogger(m_logger);
}

MjpegSource::~MjpegSource()
{
    close();
    m_logger.reset();
}

void MjpegSource::releaseClient()
{
    // Aborting first releases a callback waiting for room in the queue, so
    // that the client's thread can end.
    m_queue.abort();
    delete m_client;
    m_client = nullptr;
}

bool MjpegSource::open(const MediumDescription* medium, Error* error)
{
    auto* source = const_cast<MediumDescription*>(medium);
    const std::string url = source && source->getUrl() ? source->getUrl() : "";
    assignWideFromUtf8(m_url, url);
    logInfo(L"MjpegSource::open(): %s", redactUrl(url).c_str());
    m_running = true;
    if (m_client)
        releaseClient();
    m_queue.resetAbort();
    {
        PScopedLock lock(m_carryLock);
        m_parser.clearBoundary();
    }
    m_client = new HTTPClient(10485760, 2097152);
    m_client->setDataCallback(boost::bind(&MjpegSource::dataReadyCallback, this, boost::placeholders::_1,
                                          boost::placeholders::_2));
    auto fail = [error](int code, const char* message) {
        if (error) {
            error->setCode(code);
            error->setMessage(message);
        }
        return false;
    };
    if (!m_client->open(m_url, error)) {
        logWarn(L"MjpegSource::open(): HTTP Client open failed");
        return fail(404, "MJPEG input: URL could not be reached.");
    }
    const std::string contentType = m_client->getContentType();
    std::string lower = contentType;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("multipart/x-mixed-replace") == std::string::npos &&
        lower.find("multipart/mixed") == std::string::npos) {
        logWarn(L"MjpegSource::open(): Open failed - multipart not found");
        return fail(2, "MJPEG input: URL is not supported.");
    }
    const std::string boundary = MultipartParser::boundaryOf(contentType);
    if (boundary.empty()) {
        logWarn(L"MjpegSource::open(): Open failed - boundary not found");
        return fail(2, "MJPEG input: URL is not supported.");
    }
    {
        // The bytes that came before the boundary was known are parsed here,
        // on the opening thread: nobody reads yet, so parts that find the
        // queue full are dropped instead of waiting for room.
        PScopedLock lock(m_carryLock);
        m_deliverWithoutWaiting = true;
        m_parser.setBoundary(boundary);
        m_deliverWithoutWaiting = false;
    }

    // The frames of the first seconds give the camera's rate and bitrate.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_measureMs));
    const int frames = m_queue.size();
    const double window = m_measureMs / 1000.0;
    double duration = frames > 0 ? window * 1000000.0 / frames : 0.0;
    m_bitrate = static_cast<uint32_t>(static_cast<double>(m_queue.getTotalBytes()) * 8.0 / window);
    if (duration < 1000.0 || duration > 10000000.0)
        duration = static_cast<double>(kDefaultFrameDuration);
    m_frameDuration = static_cast<uint64_t>(duration);
    logInfo(L"MjpegSource::open(): %d frames in %d ms, frame duration %llu us, %u bit/s", frames, m_measureMs,
            static_cast<unsigned long long>(m_frameDuration.load()), m_bitrate);
    return true;
}

int64_t MjpegSource::dataReadyCallback(uint8_t* data, uint64_t size)
{
    if (!m_running)
        return -1;
    PScopedLock lock(m_carryLock);
    if (!m_running)
        return -1;
    m_parser.feed(data, static_cast<size_t>(size));
    return static_cast<int64_t>(size);
}

bool MjpegSource::deliverPart(const uint8_t* body, size_t size)
{
    if (m_deliverWithoutWaiting && m_queue.isFull())
        return true;
    auto* bytes = new unsigned char[size];
    std::memcpy(bytes, body, size);
    if (m_codec.empty()) {
        m_codec = "mjpeg";
        const QImage picture = QImage::fromData(bytes, static_cast<int>(size), "JPG");
        if (!picture.isNull()) {
            m_width = static_cast<uint32_t>(picture.width());
            m_height = static_cast<uint32_t>(picture.height());
        }
    }
    const uint64_t duration = m_frameDuration;
    auto* frame = new SimpleSamplePacket();
    frame->set(VIDEO, bytes, static_cast<uint32_t>(size), duration * m_frameCounter, duration, false);
    ++m_frameCounter;
    return m_queue.addPacket(frame);
}

bool MjpegSource::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                            uint64_t& duration, void*& context, bool& flag)
{
    if (!m_running)
        return false;
    SamplePacket* packet = m_queue.getPacket(true);
    if (!packet)
        return false;
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    context = packet;
    flag = true;
    return true;
}

void MjpegSource::freeFrame(unsigned char*, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
}

bool MjpegSource::close()
{
    m_running = false;
    releaseClient();
    {
        PScopedLock lock(m_carryLock);
        m_parser.reset();
    }
    m_queue.clear();
    return true;
}

bool MjpegSource::start()
{
    PScopedLock lock(m_carryLock);
    m_frameCounter = 0;
    m_running = true;
    return true;
}

bool MjpegSource::stop()
{
    m_running = false;
    m_queue.abort();
    {
        PScopedLock lock(m_carryLock);
        m_parser.reset();
    }
    m_queue.clear();
    return true;
}

double MjpegSource::framesPerSecond() const
{
    return static_cast<double>(1000000 / m_frameDuration.load());
}

void MjpegSource::getMediumDescription(MediumDescription* description)
{
    if (!description)
        return;
    description->setSeekable(false);
    description->setDuration(0);
    description->setLive(true);
    description->setBitrate(m_bitrate);
}

void MjpegSource::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (!description)
        return;
    description->setFormat(m_codec.c_str());
    description->setType(0);
    VideoPacketDescription* video = description->getVideoDescription();
    video->setBitrate(static_cast<int>(m_bitrate));
    video->setCodec(m_codec.c_str());
    video->setWidth(static_cast<int>(m_width));
    video->setHeight(static_cast<int>(m_height));
    video->setFrameRate(framesPerSecond());
}

void MjpegSource::getInputStreamDescription(OutputStreamDescription* description)
{
    if (!description)
        return;
    description->setFormat(m_codec.c_str());
    VideoPacketDescription* video = description->getVideoDescription();
    video->setCodec(m_codec.c_str());
    video->setFrameRate(framesPerSecond());
    video->setWidth(static_cast<int>(m_width));
    video->setHeight(static_cast<int>(m_height));
    video->setBitrate(static_cast<int>(m_bitrate));
}

} // namespace kiv::mjpegsource
