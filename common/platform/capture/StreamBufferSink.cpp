/*
 * Takes compressed video and audio on two input pins and writes them through m_writer into a
 * StreamBufferRing. Locking the profile creates the ring and a small stub file holding the ring's
 * id, by which a source finds it. run() locks the profile itself if needed and then opens the
 * writer; stop() ends the ring, and decompose() also deletes its files and the stub. m_lock guards
 * the ring and the filter's state, but isn't held while samples are written.
 */
#include "kiv/platform/capture/StreamBufferSink.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kiv {
namespace capture {

namespace {

/// The file name of path without its folder and extension.
std::string stemOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // "/a/live.sbe" gives "live". A dot in first place is kept, as it begins the name and not an
    // extension.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? std::string("SBErec") : name;
}

// Returns true only once the text is complete and synced to disk. A partial file is deleted, so no
// reader finds half an id.
bool writeStub(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool whole = done == text.size() && fsync(fd) == 0;
    close(fd);
    if (!whole)
        unlink(path.c_str());
    return whole;
}

/// The wave format of the first frame of an MPEG audio or AC-3 stream;
/// empty when data starts with neither header.
std::vector<uint8_t> waveFormatOf(const Guid& subtype, const std::vector<uint8_t>& data)
{
    // The AC-3 branch reads up to the fifth byte.
    if (data.size() < 5)
        return {};
    if (subtype == guids::kSubDolbyAc3) {
        if (data[0] != 0x0B || data[1] != 0x77)
            return {};
        static const uint32_t rates[] = {48000, 44100, 32000, 0};
        WaveFormatEx wave;
        wave.formatTag = 0x2000;
        wave.channels = 2;
        // The top two bits of the fifth byte select the rate. The value 3 is reserved, maps to 0
        // and yields an empty result.
        wave.samplesPerSec = rates[data[4] >> 6];
        return wave.samplesPerSec ? wave.toBytes() : std::vector<uint8_t>();
    }
    // An MPEG audio frame begins with eleven set bits.
    if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return {};
    const bool mpeg1 = (data[1] & 0x18) == 0x18;
    static const uint32_t rates[] = {44100, 48000, 32000, 0};
    // The table holds the MPEG-1 rates, which are halved for the lower-rate versions: index 1
    // gives 48000 or 24000. Index 3 is reserved.
    const uint32_t rate = rates[(data[2] >> 2) & 3] / (mpeg1 ? 1 : 2);
    if (!rate)
        return {};
    Mpeg1WaveFormat format;
    format.wave.formatTag = kWaveFormatMpeg;
    // Channel mode 3 is mono; the other modes carry two channels.
    format.wave.channels = (data[3] >> 6) == 3 ? 1 : 2;
    format.wave.samplesPerSec = rate;
    // The header counts layers downwards, the format block wants one bit per layer. Layer II has
    // the bits 10, so 1 << (3 - 2) gives 2.
    format.headLayer = static_cast<uint16_t>(1 << (3 - ((data[1] >> 1) & 3)));
    return format.toBytes();
}

} // namespace

StreamBufferSink::StreamBufferSink()
    : BaseFilter(L"Stream Buffer Sink"), m_video(&addPin(L"Video", PinDirection::Input)),
      m_audio(&addPin(L"Audio", PinDirection::Input))
{
}

StreamBufferSink::~StreamBufferSink()
{
    std::lock_guard<std::mutex> hold(m_lock);
    stopLocked();
}

// The key is read when the profile is locked, so a change after that is refused.
HRESULT StreamBufferSink::SetHKEY(const RegistryKey& key)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring)
        return E_UNEXPECTED; // the profile is locked
    m_key = key;
    m_haveKey = true;
    return S_OK;
}

HRESULT StreamBufferSink::put_SinkName(const std::wstring& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sinkName = name;
    return S_OK;
}

std::shared_ptr<StreamBufferRing> StreamBufferSink::ring() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ring;
}

HRESULT StreamBufferSink::LockProfile(const std::wstring& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return lockLocked(name);
}

// The caller must hold m_lock. m_ring and m_stubPath change only after the new files are open and
// the stub is written, so a failure leaves both members as they were.
HRESULT StreamBufferSink::lockLocked(const std::wstring& name)
{
    const std::string stub = kiv::platform::wideToUtf8(name.empty() ? m_sinkName : name);
    if (stub.empty())
        return E_INVALIDARG;
    // Locking the same stub again keeps the live ring, so run() can follow LockProfile() without
    // starting over. A ring that has ended is replaced.
    if (m_ring && !m_ring->ended() && stub == m_stubPath)
        return S_OK;
    const StreamBufferSettings config = StreamBufferSettings::read(m_haveKey ? &m_key : nullptr);
    if (config.directory.empty())
        return E_FAIL;
    auto ring = std::make_shared<StreamBufferRing>(config.directory, stemOf(stub), config.backingFileCount,
                                                   config.backingFileSeconds);
    if (!ring->start()) {
        ring->removeFiles();
        return E_FAIL;
    }
    if (!writeStub(stub, std::string(kStubMagic) + "\n" + ring->id() + "\n")) {
        ring->removeFiles();
        return E_FAIL;
    }
    if (m_ring)
        StreamBufferRing::withdraw(m_ring->id());
    m_ring = ring;
    m_stubPath = stub;
    StreamBufferRing::publish(m_ring);
    return S_OK;
}

// Works only while the writer is open. The recorder is shared between the caller and the writer.
HRESULT StreamBufferSink::get_ContentRecorder(const std::wstring& file, std::shared_ptr<ContentRecorder>& out)
{
    if (file.empty())
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_writing)
        return E_UNEXPECTED;
    out = std::make_shared<ContentRecorder>(kiv::platform::wideToUtf8(file));
    m_writer.addRecorder(out);
    return S_OK;
}

HRESULT StreamBufferSink::checkMediaType(const Pin& pin, const MediaType& type)
{
    if (&pin == m_video)
        return type.majorType == guids::kMediaVideo && type.subtype == guids::kSubMpeg2Video ? S_OK : kTypeNotAccepted;
    if (&pin == m_audio)
        return type.majorType == guids::kMediaAudio &&
                       (type.subtype == guids::kSubMpeg1Payload || type.subtype == guids::kSubMpeg1Audio ||
                        type.subtype == guids::kSubDolbyAc3)
                   ? S_OK
                   : kTypeNotAccepted;
    return kTypeNotAccepted;
}

// Returns S_FALSE when the writer doesn't take the sample. Otherwise it also fills in the ring's
// media types, which readers need before they can connect.
HRESULT StreamBufferSink::receive(Pin& input, MediaSample& sample)
{
    const auto stream = &input == m_video ? StreamBufferWriter::kVideo : StreamBufferWriter::kAudio;
    // The writer takes its own lock: the two inputs stream on threads of their own.
    if (!m_writer.write(stream, sample))
        return S_FALSE;
    // This copy keeps the ring alive even if decompose() drops it meanwhile.
    std::shared_ptr<StreamBufferRing> ring = this->ring();
    if (!ring)
        return S_OK;
    if (stream == StreamBufferWriter::kVideo && ring->videoType().format.empty()) {
        // The readers' video type carries the sequence header.
        MediaType video;
        m_video->connectionMediaType(video);
        Mpeg2VideoInfo info;
        Mpeg2VideoInfo::fromBytes(video.format, info);
        info.sequenceHeader = m_writer.sequenceHeader();
        // Four bytes of start code come first, then 12 bits each of width and height. Bytes 2D 02
        // 40 give 0x2D0 = 720 and 0x240 = 576.
        if (info.sequenceHeader.size() >= 7) {
            const auto& h = info.sequenceHeader;
            info.header.bitmap.width = (h[4] << 4) | (h[5] >> 4);
            info.header.bitmap.height = ((h[5] & 0x0F) << 8) | h[6];
            info.header.source = Rect{0, 0, info.header.bitmap.width, info.header.bitmap.height};
        }
        video.formatType = guids::kFormatMpeg2Video;
        video.format = info.toBytes();
        ring->setTypes(video, ring->audioType());
    }
    if (stream == StreamBufferWriter::kAudio && ring->audioType().format.empty()) {
        MediaType audio;
        m_audio->connectionMediaType(audio);
        // A format agreed at connection wins over one derived from the data. If neither is there,
        // the next sample is tried.
        if (audio.format.empty())
            audio.format = waveFormatOf(audio.subtype, sample.data);
        if (!audio.format.empty()) {
            audio.formatType = guids::kFormatWaveFormatEx;
            ring->setTypes(ring->videoType(), audio);
        }
    }
    return S_OK;
}

HRESULT StreamBufferSink::run()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (state() == FilterState::Running)
        return S_OK;
    // The empty name selects m_sinkName. After a stop() the old ring has ended, so this makes a
    // new ring with a new id.
    HRESULT hr = lockLocked(std::wstring());
    if (FAILED(hr))
        return hr;
    MediaType video, audio;
    m_video->connectionMediaType(video);
    m_audio->connectionMediaType(audio);
    if (!m_writing) {
        if (!m_writer.open(m_ring, video, audio))
            return E_FAIL;
        m_writing = true;
    }
    setState(FilterState::Running);
    return S_OK;
}

HRESULT StreamBufferSink::stop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    stopLocked();
    setState(FilterState::Stopped);
    return S_OK;
}

// The caller must hold m_lock. The writer is closed first because the ring refuses writes once it
// has ended. m_ring is kept, so readers that have it can play to the end and decompose() can still
// delete the files.
void StreamBufferSink::stopLocked()
{
    m_writer.close();
    m_writing = false;
    if (m_ring) {
        m_ring->end();
        StreamBufferRing::withdraw(m_ring->id());
    }
}

HRESULT StreamBufferSink::decompose()
{
    std::lock_guard<std::mutex> hold(m_lock);
    stopLocked();
    if (m_ring)
        m_ring->removeFiles();
    m_ring.reset();
    if (!m_stubPath.empty())
        unlink(m_stubPath.c_str());
    m_stubPath.clear();
    setState(FilterState::Stopped);
    return S_OK;
}

} // namespace capture
} // namespace kiv
