/*
 * Plays a StreamBufferRing, also while it is still being written. Load() finds the ring through
 * the id in a stub file, and run() starts a thread in play(). There libavformat pulls transport
 * stream bytes through readPacket(), and the packets go to the two output pins at the pace of the
 * clock. The control methods set flags under m_lock, and the thread acts on them; a pending seek
 * aborts the current read and reopens the demuxer at a key frame. The demuxer and m_cursor belong
 * to the thread and are used without the lock.
 */
#include "kiv/platform/capture/StreamBufferSource.h"
#include "kiv/platform/capture/StreamBufferSink.h"
#include "kiv/platform/Text.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace kiv {
namespace capture {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr int kProbeBytes = 32 * 1024; // stays inside the I/O buffer, so probing can go back
// The longest a read blocks before it looks for a stop or seek again, and also the delay between
// retries in play().
constexpr int kWaitSliceMs = 50;
const AVRational kHundredNs{1, 10000000};

/// The stub's text, at most 4 KB, never through a link; empty when unreadable.
std::string readStub(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text(4096, '\0');
    const ssize_t n = read(fd, &text[0], text.size());
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

} // namespace

StreamBufferSource::StreamBufferSource()
    : BaseFilter(L"Stream Buffer Source"), m_video(&addPin(L"Video", PinDirection::Output)),
      m_audio(&addPin(L"Audio", PinDirection::Output))
{
}

// The thread must be joined before the members it uses are destroyed.
StreamBufferSource::~StreamBufferSource() { stop(); }

// The stub holds a magic line and then a line with the ring's id. The ring must be live in this
// process; one that has ended is refused.
HRESULT StreamBufferSource::Load(const std::wstring& file)
{
    const std::string text = readStub(kiv::platform::wideToUtf8(file));
    const std::string magic = std::string(StreamBufferSink::kStubMagic) + "\n";
    if (text.compare(0, magic.size(), magic) != 0)
        return E_FAIL;
    std::string id = text.substr(magic.size());
    const auto end = id.find('\n');
    if (end == std::string::npos)
        return E_FAIL;
    id.resize(end);
    std::shared_ptr<StreamBufferRing> ring = StreamBufferRing::find(id);
    if (!ring || ring->ended())
        return E_FAIL;
    std::lock_guard<std::mutex> hold(m_lock);
    // The thread uses m_ring without the lock, so the ring can't be exchanged while a thread
    // exists.
    if (m_thread.joinable())
        return E_UNEXPECTED;
    m_ring = ring;
    m_havePosition = m_seekPending = false;
    return S_OK;
}

HRESULT StreamBufferSource::SetHKEY(const RegistryKey& key) { return S_OK; }

// Fails until the ring holds a key frame.
HRESULT StreamBufferSource::GetAvailable(int64_t& earliest, int64_t& latest)
{
    std::shared_ptr<StreamBufferRing> ring;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ring = m_ring;
    }
    return ring && ring->available(earliest, latest) ? S_OK : E_FAIL;
}

// Leaves the actual move to the thread, or to the next run() if none exists yet.
HRESULT StreamBufferSource::SetPositions(int64_t position)
{
    if (position < 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ring)
        return E_UNEXPECTED;
    m_seekTarget = position;
    m_seekPending = true;
    // Until a sample goes out, the position is the key frame the play starts at.
    StreamBufferRing::Cursor cursor;
    int64_t keyTime = 0;
    // This cursor is thrown away: the search only finds the time to report, and openDemuxer()
    // searches again.
    if (m_ring->seek(position, cursor, keyTime)) {
        m_position = keyTime;
        m_havePosition = true;
    }
    m_wake.notify_all();
    return S_OK;
}

HRESULT StreamBufferSource::GetCurrentPosition(int64_t& position)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ring)
        return E_UNEXPECTED;
    position = m_havePosition ? m_position : 0;
    return S_OK;
}

// Empty until the ring's type for this pin has been set, so a pin can't connect before then.
std::vector<MediaType> StreamBufferSource::mediaTypes(const Pin& pin) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ring)
        return {};
    MediaType type = &pin == m_video ? m_ring->videoType() : m_ring->audioType();
    if (type.majorType.isNull())
        return {};
    return {type};
}

// The format block isn't compared; major type and subtype decide.
HRESULT StreamBufferSource::checkMediaType(const Pin& pin, const MediaType& type)
{
    for (const auto& offered : mediaTypes(pin))
        if (offered.majorType == type.majorType && offered.subtype == type.subtype)
            return S_OK;
    return E_FAIL;
}

HRESULT StreamBufferSource::run()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_ring)
        return E_UNEXPECTED;
    if (m_thread.joinable()) {
        // Out of a pause: the pace goes on from the held position.
        if (m_paused) {
            m_paused = false;
            // Clock and time base restart together. Otherwise the time spent in the pause would
            // count as elapsed, and the next samples would rush out.
            m_clockStart = std::chrono::steady_clock::now();
            m_timeBase = m_position;
            m_wake.notify_all();
        }
        setState(FilterState::Running);
        return S_OK;
    }
    m_stopping = m_paused = false;
    if (!m_seekPending) {
        // Without a position the play starts live, at the last key frame.
        m_seekTarget = std::numeric_limits<int64_t>::max();
        m_seekPending = true;
    }
    m_thread = std::thread(&StreamBufferSource::play, this);
    setState(FilterState::Running);
    return S_OK;
}

HRESULT StreamBufferSource::pause()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_paused = true;
    setState(FilterState::Paused);
    return S_OK;
}

// Joins without holding m_lock, because the thread needs that lock to see m_stopping. It must not
// be called from the play thread, which can't join itself.
HRESULT StreamBufferSource::stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = m_paused = false;
    setState(FilterState::Stopped);
    return S_OK;
}

bool StreamBufferSource::interrupted() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping || m_seekPending;
}

// The read callback of libavformat. It blocks in short slices at the live end, so a stop or seek
// gets through even when the writer is idle.
int StreamBufferSource::readPacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<StreamBufferSource*>(opaque);
    for (;;) {
        // play() takes this code as an interruption and not as the end of the stream.
        if (self->interrupted())
            return AVERROR_EXIT;
        size_t got = 0;
        switch (self->m_ring->read(self->m_cursor, data, static_cast<size_t>(size), got, kWaitSliceMs)) {
        case StreamBufferRing::Read::Data:
            return static_cast<int>(got);
        case StreamBufferRing::Read::Wait:
            continue; // the live end: wait for the writer
        case StreamBufferRing::Read::Overtaken:
            // play() checks this flag rather than the error code to tell a reused file from other
            // failures.
            self->m_overtaken = true;
            return AVERROR(EIO);
        case StreamBufferRing::Read::Ended:
            self->m_ended = true;
            return AVERROR_EOF;
        }
    }
}

// Starts a fresh demuxer at the key frame for the pending seek. False means that nothing is open,
// and play() tries again later.
bool StreamBufferSource::openDemuxer()
{
    int64_t target = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // With no seek pending, as on a retry, the target is raised to 0 below, which starts play
        // at the ring's earliest key frame when its times lie above 0.
        target = m_seekPending ? m_seekTarget : std::numeric_limits<int64_t>::min();
        // Cleared before the demuxer reads, so that a SetPositions() during the open is noticed as
        // a new seek.
        m_seekPending = false;
    }
    int64_t keyTime = 0;
    if (!m_ring->seek(std::max<int64_t>(target, 0), m_cursor, keyTime))
        return false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Ties the clock to the key frame: a sample with time keyTime is due now.
        m_clockStart = std::chrono::steady_clock::now();
        m_timeBase = keyTime;
        m_position = keyTime;
        m_havePosition = true;
    }
    m_overtaken = m_ended = false;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &readPacket, nullptr, nullptr) : nullptr;
    m_format = avformat_alloc_context();
    if (!m_io || !m_format) {
        // The I/O context owns the buffer once it exists; if it couldn't be made, the buffer is
        // still ours to free.
        if (!m_io)
            av_free(buffer);
        closeDemuxer();
        return false;
    }
    m_format->pb = m_io;
    // Tells libavformat that the I/O context is ours, so closing the input leaves it to
    // closeDemuxer().
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->probesize = kProbeBytes;
    const AVInputFormat* ts = av_find_input_format("mpegts");
    if (avformat_open_input(&m_format, nullptr, ts, nullptr) < 0) {
        m_format = nullptr; // freed by the failed open
        closeDemuxer();
        return false;
    }
    return true;
}

// Copes with a half-finished open, and may be called repeatedly. The format goes first because it
// refers to m_io. The buffer is freed through m_io, since libavformat may have replaced the one
// first allocated.
void StreamBufferSource::closeDemuxer()
{
    if (m_format)
        avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// The thread's loop: wait out a pause, reopen for a seek, read one packet, wait until it is due,
// deliver it. It leaves the loop only when m_stopping is set.
void StreamBufferSource::play()
{
    AVPacket* packet = av_packet_alloc();
    bool endSent = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // A seek passes even during a pause, so the new position is opened at once and its
            // first sample is then held.
            m_wake.wait(hold, [&] { return m_stopping || !m_paused || m_seekPending; });
            if (m_stopping)
                break;
        }
        if (!m_format || interrupted()) {
            closeDemuxer();
            if (!openDemuxer()) {
                // The ring may not have a key frame yet, so the open is retried after a short
                // wait.
                std::unique_lock<std::mutex> hold(m_lock);
                m_wake.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
                continue;
            }
            endSent = false;
        }
        // After the end the thread stays, so a later seek can start play again.
        if (endSent) {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait_for(hold, std::chrono::milliseconds(kWaitSliceMs));
            continue;
        }
        const int result = av_read_frame(m_format, packet);
        if (result < 0) {
            if (m_overtaken) {
                // The writer has reused our file: on at the earliest time.
                closeDemuxer();
                std::lock_guard<std::mutex> hold(m_lock);
                // A seek the user has asked for meanwhile takes precedence over the jump to the
                // earliest time.
                if (!m_seekPending) {
                    m_seekTarget = 0;
                    m_seekPending = true;
                }
                continue;
            }
            if (result == AVERROR_EXIT)
                continue;
            m_video->deliverEndOfStream();
            m_audio->deliverEndOfStream();
            endSent = true;
            continue;
        }
        const AVStream* st = m_format->streams[packet->stream_index];
        Pin* pin = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? m_video
                   : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? m_audio
                                                                    : nullptr;
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (!pin || pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        MediaSample sample;
        sample.data.assign(packet->data, packet->data + packet->size);
        sample.hasTime = true;
        // Transport stream times run at 90 kHz: 90000 becomes 10000000, one second.
        sample.start = av_rescale_q(pts, st->time_base, kHundredNs);
        sample.end = sample.start + (packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, kHundredNs) : 0);
        sample.syncPoint = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);
        {
            // At the pace of the clock; a pause, a new position or a stop cuts the wait short.
            std::unique_lock<std::mutex> hold(m_lock);
            // One time unit is 100 ns: a sample 10000000 units after the base is due one second
            // after the clock start. A late sample has a due time in the past and goes out without
            // waiting.
            const auto due = m_clockStart + std::chrono::nanoseconds((sample.start - m_timeBase) * 100);
            m_wake.wait_until(hold, due, [&] { return m_stopping || m_paused || m_seekPending; });
            // The sample belongs to the old position, so it is dropped.
            if (m_stopping || m_seekPending)
                continue;
            if (m_paused) {
                // Holds the sample already read. When run() resumes, it goes out directly, and
                // those after it follow the restarted clock.
                m_wake.wait(hold, [&] { return m_stopping || !m_paused || m_seekPending; });
                if (m_stopping || m_seekPending)
                    continue;
            }
            m_position = sample.start;
            m_havePosition = true;
        }
        // Delivered without m_lock, so a slow receiver doesn't block the control methods.
        pin->deliver(sample);
    }
    closeDemuxer();
    av_packet_free(&packet);
}

} // namespace capture
} // namespace kiv
