/*
 * Cuts the encoder's output into MPEG-TS files, with a parallel set for the low-bitrate twins, and
 * reports finished files to the owner. Key frames of the main video, or audio packets when there
 * is no video, go through checkTSSegmentation, which compares their time with a grid and switches
 * all files together. Audio is copied into the main context and the twins; packets past the
 * current segment's end wait in m_heldAudio for the next cut. init opens the first files before
 * any header is written, and resetPosition starts again with new contexts after a seek. The files
 * last only as long as the muxer.
 */
#include "kiv/codecplugins/MpegTSSegmentedMuxer.h"

#include "kiv/codecplugins/FFMpegCodecSettings.h"
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/MuxerOwner.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/streamer/SegmentGrid.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::codecplugins {

namespace {

constexpr const wchar_t* kCacheFolder = L"KivStreamCache";
constexpr int kFileBufferSize = 65536;

// A segment file created by this muxer, behind an FFmpeg byte output.
struct SegmentFile {
    // Closed by closeSegment, which also deletes the struct.
    int fd;
};

// A write may take only part of the data or be interrupted by a signal, so it loops until all
// bytes are out. A write of zero bytes counts as an error, or the loop would not end.
int writeFile(void* opaque, uint8_t* data, int size)
{
    const int fd = static_cast<SegmentFile*>(opaque)->fd;
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(errno ? errno : EIO);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<SegmentFile*>(opaque)->fd;
    // FFmpeg asks for the file's length this way and expects the write position unchanged, hence
    // the seek back.
    if (whence == AVSEEK_SIZE) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, here, SEEK_SET);
        return end;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t result = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return result < 0 ? AVERROR(errno) : result;
}

} // namespace

MpegTSSegmentedMuxer::MpegTSSegmentedMuxer(MuxerOwner* owner, FFMpegStreamingProfile* profile)
    : BasicMuxer(owner, profile), m_segmentStamp(platform::GetTickCount())
{
}

// Writes no trailer and announces nothing, unlike close. Announced paths lead nowhere once this
// has run.
MpegTSSegmentedMuxer::~MpegTSSegmentedMuxer()
{
    closeAll();
    removeFiles();
}

AVFormatContext* MpegTSSegmentedMuxer::getLowFormatContext(int index) const
{
    return index >= 0 && index < kMaxTwins ? m_lowFormatContexts[index] : nullptr;
}

// On failure the contexts already made stay in their slots until closeAll frees them.
int MpegTSSegmentedMuxer::init()
{
    m_formatContext = initFFMpegContext();
    if (!m_formatContext)
        return -1;
    m_twinCount = FFMpegCodecSettings::twinCount(*m_profile);
    for (int i = 0; i < m_twinCount; ++i) {
        m_lowFormatContexts[i] = initFFMpegContext();
        if (!m_lowFormatContexts[i])
            return -1;
    }
    return initOutput();
}

// An empty base path means there is no temp folder; openSegmentFiles reports that as EACCES.
void MpegTSSegmentedMuxer::buildBasePath()
{
    const std::wstring folder = CFileTools::getTempSubFolder(kCacheFolder);
    m_basePath = folder.empty() ? std::wstring() : folder + L"segment-" + std::to_wstring(m_segmentStamp);
}

void MpegTSSegmentedMuxer::setSegmentStamp(uint32_t stamp)
{
    m_segmentStamp = stamp;
    buildBasePath();
}

std::wstring MpegTSSegmentedMuxer::mainPath(uint32_t number) const
{
    return m_basePath + L"-" + std::to_wstring(number) + L".ts";
}

// With stamp 5000, number 7 and a low bitrate of 300 the name ends in "segment-5000-7-low-300.ts";
// the main file is "segment-5000-7.ts".
std::wstring MpegTSSegmentedMuxer::twinPath(uint32_t number, int index) const
{
    return m_basePath + L"-" + std::to_wstring(number) + L"-low-" +
           std::to_wstring(static_cast<int>(m_profile->getLowVideoBitrate(index))) + L".ts";
}

int MpegTSSegmentedMuxer::initOutput()
{
    buildBasePath();
    if (!openNextTSFile()) {
        logError(L"MpegTSSegmentedMuxer::init : could not open temp file");
        return -1;
    }
    return 0;
}

// Creates the file and hangs it into context as its byte output. Returns 0 or a positive errno
// value, not an AVERROR code; on failure context is left as it was.
int MpegTSSegmentedMuxer::openSegment(AVFormatContext* context, const std::wstring& path)
{
    const std::string name = platform::wideToFileName(path);
    // A file of this stream from before a seek is ours to replace; any other
    // existing name belongs to someone else and is never opened.
    for (const std::wstring& own : m_segmentFiles)
        if (own == path) {
            ::unlink(name.c_str());
            break;
        }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kFileBufferSize));
    auto* file = new SegmentFile{fd};
    AVIOContext* io = buffer ? avio_alloc_context(buffer, kFileBufferSize, 1, file, nullptr, writeFile, seekFile)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        delete file;
        ::close(fd);
        ::unlink(name.c_str());
        return ENOMEM;
    }
    // From here the context carries the buffer, the SegmentFile and its descriptor, and
    // closeSegment has to release all three.
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    bool listed = false;
    // A path opened again after a seek is in the list already and must not be entered twice.
    for (const std::wstring& own : m_segmentFiles)
        listed = listed || own == path;
    if (!listed)
        m_segmentFiles.push_back(path);
    return 0;
}

// Does nothing for a context without an output, so it can be called repeatedly. The context itself
// survives and takes the next file.
void MpegTSSegmentedMuxer::closeSegment(AVFormatContext* context)
{
    if (!context || !context->pb)
        return;
    if (m_headerWritten) {
        // What the interleaving queue and the muxer still hold belongs to
        // this segment.
        av_interleaved_write_frame(context, nullptr);
        // Comes second because the call above moves queued packets into the muxer, and this one
        // empties the muxer's own buffers into the file.
        av_write_frame(context, nullptr);
    }
    avio_flush(context->pb);
    auto* file = static_cast<SegmentFile*>(context->pb->opaque);
    // avio_context_free does not free the buffer. It is taken from pb because FFmpeg may have
    // replaced the one given at the start.
    av_freep(&context->pb->buffer);
    avio_context_free(&context->pb);
    if (file) {
        ::close(file->fd);
        delete file;
    }
    // The first packet of the next file starts with PAT and PMT again.
    av_opt_set(context, "mpegts_flags", "+resend_headers", AV_OPT_SEARCH_CHILDREN);
}

void MpegTSSegmentedMuxer::closeAll()
{
    // Closing comes before freeing: the flush inside closeSegment still needs a live context.
    closeSegment(m_formatContext);
    for (AVFormatContext*& twin : m_lowFormatContexts) {
        closeSegment(twin);
        freeContext(twin);
    }
    freeContext(m_formatContext);
}

int MpegTSSegmentedMuxer::openSegmentFiles()
{
    if (m_basePath.empty()) {
        m_currentSegmentPath.clear();
        return EACCES;
    }
    const size_t before = m_segmentFiles.size();
    m_currentSegmentPath = mainPath(m_segmentNumber);
    logDebug(L"MpegTSSegmentedMuxer::openNextTSFile %ls", m_currentSegmentPath.c_str());
    int error = openSegment(m_formatContext, m_currentSegmentPath);
    for (int i = 0; i < kMaxTwins && error == 0; ++i) {
        // An empty path marks a slot without a twin; checkTSSegmentation skips such slots.
        m_lowSegmentPaths[i].clear();
        if (!m_lowFormatContexts[i])
            continue;
        m_lowSegmentPaths[i] = twinPath(m_segmentNumber, i);
        logDebug(L"MpegTSSegmentedMuxer::openNextTSFile %ls", m_lowSegmentPaths[i].c_str());
        error = openSegment(m_lowFormatContexts[i], m_lowSegmentPaths[i]);
    }
    if (error == 0)
        return 0;
    // Leave nothing half made: the files of this attempt go again.
    const bool wasWritten = m_headerWritten;
    // With the flag down closeSegment skips its flush calls. After a seek the flag may be up
    // although the new contexts have no header yet, and flushing those would not be valid.
    m_headerWritten = false;
    closeSegment(m_formatContext);
    for (AVFormatContext* twin : m_lowFormatContexts)
        closeSegment(twin);
    m_headerWritten = wasWritten;
    // Only entries added by this attempt go. A path listed before it stays in the list until
    // removeFiles.
    while (m_segmentFiles.size() > before) {
        CFileTools::removePath(m_segmentFiles.back());
        m_segmentFiles.pop_back();
    }
    return error;
}

bool MpegTSSegmentedMuxer::openNextTSFile()
{
    // Raised once per call, so the second attempt below keeps the same number under another stamp.
    m_segmentNumber += 1;
    int error = openSegmentFiles();
    if (error != 0) {
        // Another stream may have started in the same millisecond: one more
        // try under a stamp of our own that skips names in use (the open
        // still refuses any that appear meanwhile).
        const uint32_t old = m_segmentStamp;
        uint32_t stamp = platform::GetTickCount();
        // The old stamp is passed over because it has just failed, and only the main path is
        // probed. Without a temp folder the first other stamp ends the search. Later segments keep
        // the new stamp, while files made earlier stay listed under their old names.
        for (int i = 0; i < 1000; ++i, ++stamp) {
            setSegmentStamp(stamp);
            struct stat st {};
            if (stamp != old && (m_basePath.empty() ||
                                 ::lstat(platform::wideToFileName(mainPath(m_segmentNumber)).c_str(), &st) != 0))
                break;
        }
        logWarn(L"MpegTSSegmentedMuxer::openNextTSFile : %ls: error %d, stamp %u taken instead of %u",
                m_currentSegmentPath.c_str(), error, m_segmentStamp, old);
        error = openSegmentFiles();
    }
    if (error != 0) {
        logError(L"MpegTSSegmentedMuxer::openNextTSFile : could not create %ls: error %d",
                 m_currentSegmentPath.c_str(), error);
        return false;
    }
    return true;
}

bool MpegTSSegmentedMuxer::writeHeader()
{
    if (!m_formatContext || !m_formatContext->pb)
        return false;
    int result = avformat_write_header(m_formatContext, nullptr);
    if (result < 0) {
        logWarn(L"av_write_header returned %d", result);
        return false;
    }
    m_headerWritten = true;
    avio_flush(m_formatContext->pb);
    for (AVFormatContext* twin : m_lowFormatContexts) {
        if (!twin)
            continue;
        result = avformat_write_header(twin, nullptr);
        if (result < 0) {
            logWarn(L"av_write_header on low bitrate returned %d", result);
            return false;
        }
        avio_flush(twin->pb);
    }
    return true;
}

// Call it after closeSegment, so that the whole file is written when the owner hears of it. Times
// are in ticks of the stream that drives the cuts, not in milliseconds.
void MpegTSSegmentedMuxer::announce(const std::wstring& path, int64_t time, int64_t duration)
{
    if (!m_owner)
        return;
    SegmentAnnouncement segment;
    segment.path = path;
    segment.utf16Path = platform::wideToUtf16(path);
    segment.time = time;
    segment.duration = duration;
    m_owner->segmentFinished(segment);
}

bool MpegTSSegmentedMuxer::writeTrailer()
{
    if (!m_headerWritten || !m_formatContext || !m_formatContext->pb)
        return true;
    // Sound still waiting for a cut that will not come goes into the last file, and has to be in
    // before the trailer.
    writeHeldAudio(true);
    av_write_trailer(m_formatContext);
    for (AVFormatContext* twin : m_lowFormatContexts)
        if (twin && twin->pb)
            av_write_trailer(twin);
    // Lowered before closeSegment, which would otherwise send flush calls to a context whose
    // trailer is already written.
    m_headerWritten = false;
    closeSegment(m_formatContext);
    // No later key frame marks the end of the last segment, so it is announced with a duration of
    // 0.
    announce(m_currentSegmentPath, m_segmentStartPts, 0);
    for (int i = 0; i < kMaxTwins; ++i) {
        if (!m_lowFormatContexts[i] || !m_lowFormatContexts[i]->pb)
            continue;
        closeSegment(m_lowFormatContexts[i]);
        announce(m_lowSegmentPaths[i], m_segmentStartPts + 1, 0);
    }
    return true;
}

// A time base of 1/90000 gives 90000. The 0 for an unusable time base turns segmentation off in
// checkTSSegmentation.
double MpegTSSegmentedMuxer::ticksPerSecond(int num, int den)
{
    if (num <= 0 || den <= 0)
        return 0;
    return static_cast<double>(den) / num;
}

// Fixed once, when a packet arrives and not in init, because avformat_write_header may still
// change a stream's time base.
void MpegTSSegmentedMuxer::computeSegmentClock(int streamIndex)
{
    if (m_ticksPerSecond > 0 || !m_formatContext || streamIndex < 0 ||
        streamIndex >= static_cast<int>(m_formatContext->nb_streams))
        return;
    const AVRational tb = m_formatContext->streams[streamIndex]->time_base;
    m_ticksPerSecond = ticksPerSecond(tb.num, tb.den);
}

// Segment n ends where n + 1 starts. It is measured from the origin each time, so rounding does
// not add up over segments: 4000 ms past the origin at 90000 ticks per second is 360000 ticks. n
// must not lie before the origin's number, as the difference is unsigned.
int64_t MpegTSSegmentedMuxer::gridEndPts(uint32_t n) const
{
    const uint64_t ms = streamer::SegmentGrid::startMs(n + 1) - m_gridOriginMs;
    return m_gridOriginPts + static_cast<int64_t>(static_cast<double>(ms) * m_ticksPerSecond / 1000.0);
}

int64_t MpegTSSegmentedMuxer::audioMs(uint64_t pts) const
{
    if (!m_formatContext || m_audioStreamIndex < 0 || m_audioStreamIndex >= static_cast<int>(m_formatContext->nb_streams))
        return 0;
    return av_rescale_q(static_cast<int64_t>(pts), m_formatContext->streams[m_audioStreamIndex]->time_base,
                        AVRational{1, 1000});
}

// Sound and segment ends can only be compared in one unit: 48000 ticks of 1/48000 become 90000
// ticks of 1/90000. Without both streams the value passes through unchanged.
int64_t MpegTSSegmentedMuxer::audioInVideoTicks(int64_t pts) const
{
    const auto valid = [this](int index) {
        return index >= 0 && index < static_cast<int>(m_formatContext->nb_streams);
    };
    if (!m_formatContext || !valid(m_audioStreamIndex) || !valid(m_videoStreamIndex))
        return pts;
    return av_rescale_q(pts, m_formatContext->streams[m_audioStreamIndex]->time_base,
                        m_formatContext->streams[m_videoStreamIndex]->time_base);
}

// Takes the time of a packet that may start a segment and moves to the next files when it has
// reached the end. False means that the files could not be opened or that held sound could not be
// written.
bool MpegTSSegmentedMuxer::checkTSSegmentation(int64_t pts)
{
    if (m_ticksPerSecond <= 0)
        return true;
    if (m_segmentStartPts == kUnsetPts) {
        // The first time stamp after the start or a seek becomes the origin: it is matched to the
        // grid start of the current file number, and later ends count from there.
        m_segmentStartPts = pts;
        m_gridOriginPts = pts;
        m_gridNumber = m_segmentNumber;
        m_gridOriginMs = streamer::SegmentGrid::startMs(m_gridNumber);
        m_segmentEndPts = gridEndPts(m_gridNumber);
        // The sound that came ahead of the first picture, up to the end.
        if (!writeHeldAudio(false))
            return false;
    }
    // A time stamp on the segment's end starts the next one: a segment never
    // runs past its length.
    if (pts < m_segmentEndPts)
        return true;
    const int64_t duration = pts - m_segmentStartPts;
    closeSegment(m_formatContext);
    announce(m_currentSegmentPath, m_segmentStartPts, duration);
    for (int i = 0; i < kMaxTwins; ++i) {
        if (m_lowSegmentPaths[i].empty())
            continue;
        closeSegment(m_lowFormatContexts[i]);
        announce(m_lowSegmentPaths[i], m_segmentStartPts + 1, duration);
    }
    if (!openNextTSFile()) {
        logError(L"MpegTSSegmentedMuxer::checkTSSegmentation : could not open next temp file!!!");
        return false;
    }
    m_segmentStartPts = pts;
    // Past grid points without a key frame are skipped, not made up.
    while (m_segmentEndPts <= pts)
        m_segmentEndPts = gridEndPts(++m_gridNumber);
    // The new end is set by now, so held sound that falls before it goes into the new files, ahead
    // of the picture that caused the cut.
    return writeHeldAudio(false);
}

// Failures on a twin are only logged; the result speaks for the main output alone.
bool MpegTSSegmentedMuxer::writeAudioEverywhere(const uint8_t* data, unsigned size, uint64_t pts)
{
    for (int i = 0; i < kMaxTwins; ++i) {
        AVFormatContext* twin = m_lowFormatContexts[i];
        if (twin && twin->pb && !BasicMuxer::writeAudioPacket(twin, data, size, pts) && isWarnLogEnabled())
            logWarn(L"MpegTSSegmentedMuxer::writeAudioPacket - can't write to low bitrate output context %u",
                    static_cast<unsigned>(i));
    }
    if (!m_formatContext || !m_formatContext->pb)
        return false;
    return BasicMuxer::writeAudioPacket(m_formatContext, data, size, pts);
}

bool MpegTSSegmentedMuxer::writeHeldAudio(bool all)
{
    bool written = true;
    while (!m_heldAudio.empty() &&
           (all || audioInVideoTicks(static_cast<int64_t>(m_heldAudio.front().pts)) < m_segmentEndPts)) {
        const HeldAudio& held = m_heldAudio.front();
        // The write stands left of && so that packets after a failed one are still tried. held
        // refers into the queue and is not valid after pop_front.
        written = writeAudioEverywhere(held.data.data(), static_cast<unsigned>(held.data.size()), held.pts) && written;
        m_heldAudio.pop_front();
    }
    return written;
}

// A bitrate of 0 means the main output, another value picks the twin of that bitrate. Only main
// key frames cut, and they switch the twins' files too, so a twin's key frame given before the
// main one lands in the old file.
bool MpegTSSegmentedMuxer::writeVideoPacket(const uint8_t* data, unsigned size, uint64_t pts, uint64_t dts,
                                            bool keyFrame, int bitrate)
{
    if (m_ticksPerSecond <= 0)
        computeSegmentClock(m_videoStreamIndex);
    if (bitrate == 0) {
        if (keyFrame && !checkTSSegmentation(static_cast<int64_t>(pts)))
            return false;
        if (!m_formatContext || !m_formatContext->pb)
            return false;
        return BasicMuxer::writeVideoPacket(m_formatContext, data, size, pts, dts, keyFrame);
    }
    for (int i = 0; i < kMaxTwins; ++i) {
        if (m_lowFormatContexts[i] && static_cast<int>(m_profile->getLowVideoBitrate(i)) == bitrate) {
            if (!m_lowFormatContexts[i]->pb)
                return false;
            return BasicMuxer::writeVideoPacket(m_lowFormatContexts[i], data, size, pts, dts, keyFrame);
        }
    }
    // A bitrate that matches no twin is dropped without an error.
    return true;
}

bool MpegTSSegmentedMuxer::writeAudioPacket(const uint8_t* data, unsigned size, uint64_t pts, int)
{
    // Without video each audio packet is a possible cut, and nothing is held back.
    if (m_videoStreamIndex < 0) {
        if (m_ticksPerSecond <= 0)
            computeSegmentClock(m_audioStreamIndex);
        if (!checkTSSegmentation(static_cast<int64_t>(pts)))
            return false;
        return writeAudioEverywhere(data, size, pts);
    }
    if (m_segmentEndPts == kUnsetPts) {
        // Sound ahead of the first picture (the video encoder's look-ahead)
        // waits for it: only the first picture sets where the first segment
        // ends. Pictures that do not come for a long segment's time let it go.
        m_heldAudio.push_back(HeldAudio{std::vector<uint8_t>(data, data + size), pts});
        // Measured from the oldest held packet. After a release the queue is empty and the wait
        // starts again with the next packet.
        if (audioMs(pts) - audioMs(m_heldAudio.front().pts) < static_cast<int64_t>(streamer::SegmentGrid::kLongestMs))
            return true;
        return writeHeldAudio(true);
    }
    // This sound belongs to a later file, but only the next key frame decides where that file
    // begins.
    if (audioInVideoTicks(static_cast<int64_t>(pts)) >= m_segmentEndPts) {
        m_heldAudio.push_back(HeldAudio{std::vector<uint8_t>(data, data + size), pts});
        // Pictures that stop for a long segment's time (a video shorter than
        // its sound) cut no more: the sound then goes on in the current file
        // rather than pile up here.
        const auto longest = static_cast<int64_t>(static_cast<double>(streamer::SegmentGrid::kLongestMs) *
                                                  m_ticksPerSecond / 1000.0);
        // Once the limit is passed, each further packet enters the queue and leaves it at once,
        // which keeps the order, until a key frame moves the end on.
        if (audioInVideoTicks(static_cast<int64_t>(pts)) - m_segmentEndPts < longest)
            return true;
        return writeHeldAudio(true);
    }
    return writeAudioEverywhere(data, size, pts);
}

// The contexts stay alive without an output, and the segment that was cut short is not announced.
void MpegTSSegmentedMuxer::suspendOutput()
{
    // Held sound belongs to the time before a seek.
    m_heldAudio.clear();
    closeSegment(m_formatContext);
    for (AVFormatContext* twin : m_lowFormatContexts)
        closeSegment(twin);
}

// The numbers match those resetPosition gives to remakeContext: 0 for the main context, i + 1 for
// twin i.
int MpegTSSegmentedMuxer::contextSlot(const AVFormatContext* context) const
{
    if (context && context == m_formatContext)
        return 0;
    for (int i = 0; i < kMaxTwins; ++i)
        if (context && context == m_lowFormatContexts[i])
            return i + 1;
    return -1;
}

void MpegTSSegmentedMuxer::resetPosition(uint64_t ms)
{
    if (!m_formatContext)
        return;
    suspendOutput();
    // One less, because openNextTSFile adds it again: a seek into grid segment 7 stores 6 and
    // opens file 7.
    m_segmentNumber = streamer::SegmentGrid::numberAt(ms) - 1;
    m_segmentStartPts = kUnsetPts;
    m_segmentEndPts = kUnsetPts;
    m_gridOriginPts = kUnsetPts;
    m_heldAudio.clear();
    // A muxer refuses time stamps that go back: the files after a seek get
    // contexts of their own.
    bool made = true;
    freeContext(m_formatContext);
    m_formatContext = remakeContext(0);
    made = made && m_formatContext;
    for (int i = 0; i < kMaxTwins; ++i) {
        if (!m_lowFormatContexts[i])
            continue;
        freeContext(m_lowFormatContexts[i]);
        m_lowFormatContexts[i] = remakeContext(i + 1);
        made = made && m_lowFormatContexts[i];
    }
    // The order matters: openSegment hangs the file into the new context, and the header below
    // needs that output.
    if (!made || !openNextTSFile()) {
        logError(L"MpegTSSegmentedMuxer::resetPosition : could not open temp file");
        closeAll();
        return;
    }
    // If no header was written before the seek, writeHeader still has to do it and this step is
    // left out.
    if (m_headerWritten) {
        bool written = avformat_write_header(m_formatContext, nullptr) >= 0;
        for (AVFormatContext* twin : m_lowFormatContexts)
            written = written && (!twin || avformat_write_header(twin, nullptr) >= 0);
        if (!written) {
            logError(L"MpegTSSegmentedMuxer::resetPosition : av_write_header failed");
            closeAll();
        }
    }
}

// Passes on only the bytes in the output buffers; packets in FFmpeg's interleaving queue stay
// there.
void MpegTSSegmentedMuxer::flush()
{
    if (m_formatContext && m_formatContext->pb)
        avio_flush(m_formatContext->pb);
    for (AVFormatContext* twin : m_lowFormatContexts)
        if (twin && twin->pb)
            avio_flush(twin->pb);
}

void MpegTSSegmentedMuxer::removeFiles()
{
    while (!m_segmentFiles.empty()) {
        CFileTools::removePath(m_segmentFiles.back());
        m_segmentFiles.pop_back();
    }
}

void MpegTSSegmentedMuxer::close()
{
    // Does nothing if the trailer was written before. Otherwise the last segment is announced here
    // and deleted a few steps later, so the owner has to take its contents within segmentFinished.
    writeTrailer();
    closeAll();
    removeFiles();
}

} // namespace kiv::codecplugins
