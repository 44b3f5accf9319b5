#pragma once
// A reader of one kind of media: it says whether it reads a file, reads its
// metadata into the file's record, finds its thumbnail and writes tags back.

#include "kiv/indexing/FileRecord.h"

#include <memory>
#include <string>
#include <vector>

class CKivMediaApp;
class CThumbnail;
class MediaSource;

class MediaHandler {
public:
    MediaHandler() = default;
    virtual ~MediaHandler() = default;
    MediaHandler(const MediaHandler&) = delete;
    MediaHandler& operator=(const MediaHandler&) = delete;

    /// True when this handler reads the file of record.
    virtual bool canHandle(const FileRecord& record) = 0;
    /// Reads the file's metadata into record.properties.
    virtual void processMetadata(FileRecord& record) = 0;
    /// Finds a thumbnail or cover for the file into thumbnail; false: none.
    virtual bool findThumbnail(const std::wstring& path, CThumbnail& thumbnail);
    /// Writes one tag into the file; nothing by default.
    virtual void setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value);
};

/// The handler set every source owns, in the order it is consulted: Windows
/// Media audio, photo and video, playlist files, MPEG-4, EXIF, generic,
/// audio, video, photo. A kind whose reader is not in this build yet is held
/// by a handler that reads nothing. app and source (not owned) are the
/// handlers' application and source.
std::vector<std::unique_ptr<MediaHandler>> createMediaHandlers(CKivMediaApp* app, MediaSource* source);
