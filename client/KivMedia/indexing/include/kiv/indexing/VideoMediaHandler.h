#pragma once
// The handler of video files: gives a record without a media type
// "video.file", reads a local file's container and streams (container,
// mimeType, vcodec, acodec, width, height, the audio's sampleRate and
// audioChannels, bitrate in kbit/s, duration in ms, and the title tag) and queues the video on its
// source's thumbnail queue, which grabs a frame after the pass. A file whose
// streams cannot be read keeps the facts it has, after one warning. On
// request it asks the image processor for a frame at once.

#include "kiv/indexing/MediaHandler.h"

class IKivMediaApp;
class MediaSource;

class VideoMediaHandler : public MediaHandler {
public:
    /// source (not owned) holds the thumbnail queue of the pass; satellite
    /// (not owned, null: the registered application) sends the requests.
    VideoMediaHandler(MediaSource* source, IKivMediaApp* satellite) : m_satellite(satellite), m_source(source) {}

    /// A "video..." media type, or a video file name that is no address.
    bool canHandle(const FileRecord& record) override;
    void processMetadata(FileRecord& record) override;
    /// A frame into path + ".jpg" now; true when the processor made it. The
    /// record is not touched: the picture reaches the library on its own road.
    bool findThumbnail(const std::wstring& path, CThumbnail& thumbnail) override;

private:
    void readStreamFacts(FileRecord& record);

    IKivMediaApp* m_satellite;
    MediaSource* m_source;
};
