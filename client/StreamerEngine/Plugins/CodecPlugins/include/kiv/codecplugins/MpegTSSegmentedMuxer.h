#pragma once
// HTTP Live Streaming output of the encoder: MPEG-TS segment files on the
// stream's segment grid (kiv::streamer::SegmentGrid) in this user's private
// stream cache folder, one series for the
// main stream and one per low-bitrate video twin, cut at main key frames.
// Each finished file is announced to the owner; all are deleted at close.

#include "kiv/codecplugins/BasicMuxer.h"

#include <array>
#include <deque>
#include <string>
#include <vector>

namespace kiv::codecplugins {

class MpegTSSegmentedMuxer : public BasicMuxer {
public:
    static constexpr int kMaxTwins = 4;
    static constexpr int64_t kUnsetPts = INT64_MIN;
    /// Ticks of the time base num/den in one second (0 for none).
    static double ticksPerSecond(int num, int den);

    MpegTSSegmentedMuxer(MuxerOwner* owner, FFMpegStreamingProfile* profile);
    ~MpegTSSegmentedMuxer() override;

    int init() override;
    void close() override;
    bool writeHeader() override;
    bool writeTrailer() override;
    using BasicMuxer::writeAudioPacket;
    using BasicMuxer::writeVideoPacket;
    bool writeAudioPacket(const uint8_t* data, unsigned size, uint64_t pts, int ignored) override;
    /// bitrate 0 is the main stream, any other a twin's lowVideoBitrate.
    bool writeVideoPacket(const uint8_t* data, unsigned size, uint64_t pts, uint64_t dts, bool keyFrame,
                          int bitrate) override;
    void suspendOutput() override;
    /// The next files are those of the segment that holds ms, written by
    /// contexts made again, so that time stamps may start over.
    void resetPosition(uint64_t ms) override;
    void flush() override;
    int isSegmented() override { return 1; }
    int initOutput() override;

    /// The stream cache folder, the word segment, a hyphen and the stamp.
    std::wstring getBasePath() const { return m_basePath; }
    void setSegmentStamp(uint32_t stamp);
    uint32_t getSegmentStamp() const { return m_segmentStamp; }
    AVFormatContext* getLowFormatContext(int index) const;
    /// Twins in use: the settings' count limited to 0..4.
    int getTwinCount() const { return m_twinCount; }
    /// Every segment file opened so far, in opening order.
    const std::vector<std::wstring>& getSegmentFiles() const { return m_segmentFiles; }

protected:
    int contextSlot(const AVFormatContext* context) const override;

private:

    void buildBasePath();
    std::wstring mainPath(uint32_t number) const;
    std::wstring twinPath(uint32_t number, int index) const;
    bool openNextTSFile();
    /// Creates the files of one segment number; errno of the first failure.
    int openSegmentFiles();
    /// Creates path for context; errno on failure.
    int openSegment(AVFormatContext* context, const std::wstring& path);
    /// Writes out what the context holds and closes its file.
    void closeSegment(AVFormatContext* context);
    void closeAll();
    bool checkTSSegmentation(int64_t pts);
    /// Writes one audio packet into the main file and every twin's.
    bool writeAudioEverywhere(const uint8_t* data, unsigned size, uint64_t pts);
    /// Writes the held audio that belongs before the current segment's end
    /// (all of it when all is true).
    bool writeHeldAudio(bool all);
    /// An audio time stamp in the video stream's ticks.
    int64_t audioInVideoTicks(int64_t pts) const;
    /// An audio time stamp in milliseconds.
    int64_t audioMs(uint64_t pts) const;
    void computeSegmentClock(int streamIndex);
    /// Where grid segment n ends, in the stream's ticks.
    int64_t gridEndPts(uint32_t n) const;
    void announce(const std::wstring& path, int64_t time, int64_t duration);
    void removeFiles();

    std::array<AVFormatContext*, kMaxTwins> m_lowFormatContexts{};
    int m_twinCount{0};
    uint32_t m_segmentNumber{0};
    uint32_t m_segmentStamp;
    int64_t m_segmentStartPts{kUnsetPts};
    // Where the current segment ends: segments keep to the grid from the
    // first time stamp (of the stream, or after a seek), so that each lasts
    // what the playlist says and a late key frame does not move the later
    // cuts. The grid's slot is m_gridNumber, which runs ahead of the file
    // number only when pictures stop for a whole segment.
    int64_t m_segmentEndPts{kUnsetPts};
    int64_t m_gridOriginPts{kUnsetPts};
    uint64_t m_gridOriginMs{0};
    uint32_t m_gridNumber{0};
    struct HeldAudio {
        std::vector<uint8_t> data;
        uint64_t pts;
    };
    // Audio that the encoder hands over ahead of the pictures, beyond the
    // current segment's end, waits for the cut: each file then holds the
    // sound of its own time only.
    std::deque<HeldAudio> m_heldAudio;
    // The segment clock: ticks per second of the stream that cuts.
    double m_ticksPerSecond{0};
    std::wstring m_currentSegmentPath;
    std::array<std::wstring, kMaxTwins> m_lowSegmentPaths;
    std::wstring m_basePath;
    std::vector<std::wstring> m_segmentFiles;
};

} // namespace kiv::codecplugins
