#pragma once
// What a video file's container and streams say about it, as libavformat
// reads them from the header and the first packets: the container and its
// MIME type, the codecs, the picture size, the first audio stream's sample
// rate and channels, the bit rate, the duration and the title tag. Only local files are read; nothing else is opened on their
// behalf (no network, no other protocol a file might name).

#include <cstdint>
#include <string>

struct VideoStreamFacts {
    /// The container as its muxer is named ("mp4", "matroska", "avi", "mpegts").
    std::wstring container;
    /// The container's MIME type ("video/mp4", "video/x-matroska"); empty
    /// where none is known.
    std::wstring mimeType;
    /// The codec names of the first video and the first audio stream ("h264",
    /// "aac"); the audio one is empty without an audio stream.
    std::wstring videoCodec;
    std::wstring audioCodec;
    int width{0};
    int height{0};
    /// The first audio stream's samples per second and channel count; 0
    /// without an audio stream or when unknown.
    int audioSampleRate{0};
    int audioChannels{0};
    /// The whole file's bit rate in kbit/s; 0 when unknown.
    int64_t bitrateKbps{0};
    /// In milliseconds; 0 when unknown.
    int64_t durationMs{0};
    /// The container's title tag; empty without one.
    std::wstring title;

    /// Reads the facts of the file at path. False, with a reason for the log
    /// and the facts left empty, when it holds no readable video stream.
    bool read(const std::wstring& path, std::string& reason);
    /// The first audio stream's samples per second and channels of any
    /// local file (a song too), as its decoder will see them; false, with
    /// both left alone, when the file holds no readable audio stream.
    static bool readSound(const std::wstring& path, int& sampleRate, int& channels);
};
