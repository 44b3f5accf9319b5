/*
 * Takes the embedded picture out of a media file and writes one into it. Reading tries the ID3v2
 * tag, then the MP4 cover, then CWMHeaderQuery, and the first that finds a picture wins; writing
 * goes through CWMHeaderQuery alone. Only the CWMHeaderQuery reader sets the MIME type, the two
 * TagLib readers leave it as the caller passed it. Extensions decide which files are looked into
 * and which type a written picture is given.
 */
#include "kiv/image/CoverArt.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/wmheader/CWMHeaderQuery.h"
#include "kiv/platform/Text.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <cstring>
#include <cwctype>
#include <exception>
#include <vector>

namespace {

// The buffer is one byte longer than the data and ends in a zero that count leaves out: three
// bytes of data give a buffer of four and a count of 3.
std::unique_ptr<unsigned char[]> copyWithZero(const TagLib::ByteVector& data, uint32_t& count)
{
    auto buffer = std::make_unique<unsigned char[]>(data.size() + 1);
    std::memcpy(buffer.get(), data.data(), data.size());
    buffer[data.size()] = 0;
    count = data.size();
    return buffer;
}

bool readId3v2(const std::string& file, std::unique_ptr<unsigned char[]>& picture, uint32_t& count)
{
    TagLib::MPEG::File mpeg(file.c_str(), true, TagLib::AudioProperties::Average);
    if (!mpeg.isValid()) return false;
    // Only the ID3v2 tag is asked for: a tag holding nothing but a picture
    // counts as empty for TagLib's basic fields and must still be read.
    TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(false);
    // With false as its argument TagLib creates no tag, so a file without one yields null here.
    if (!tag) return false;
    bool found = false;
    // Each picture found replaces the one before, and a front cover ends the search. Without a
    // front cover the last picture that is not empty is the result.
    for (TagLib::ID3v2::Frame* frame : tag->frameListMap()["APIC"]) {
        auto* attached = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!attached || attached->picture().isEmpty()) continue;
        picture = copyWithZero(attached->picture(), count);
        found = true;
        if (attached->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
    }
    return found;
}

bool readMp4(const std::string& file, std::unique_ptr<unsigned char[]>& picture, uint32_t& count)
{
    TagLib::MP4::File mp4(file.c_str());
    if (!mp4.isValid() || !mp4.tag()) return false;
    const TagLib::MP4::CoverArtList covers = mp4.tag()->item("covr").toCoverArtList();
    if (covers.isEmpty()) return false;
    // Of several covers the first is taken, whatever its format.
    picture = copyWithZero(covers.front().data(), count);
    return true;
}

// Open and Close bracket the query: once Open has succeeded, both outcomes of GetPicture lead to
// Close. Picture, count and MIME type are set only when a picture was found.
bool readWindowsMedia(const std::wstring& path, std::unique_ptr<unsigned char[]>& picture, uint32_t& count,
                      std::wstring& mimeType)
{
    if (CWMHeaderQuery::Open(path, false) < 0) return false;
    CWMHeaderQuery::Picture value;
    bool found = false;
    if (CWMHeaderQuery::GetPicture(value) >= 0 && !value.data.empty()) {
        // No closing zero is added here, unlike in copyWithZero, so callers must go by count.
        picture = std::make_unique<unsigned char[]>(value.data.size());
        std::memcpy(picture.get(), value.data.data(), value.data.size());
        count = static_cast<uint32_t>(value.data.size());
        mimeType = value.mimeType;
        found = true;
    } else {
        logError(L" CVekCtrl::extractPictureTag : can't read file thumbnail : %ls ", path.c_str());
    }
    CWMHeaderQuery::Close();
    return found;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

} // namespace

// Returns 0 with a picture and -1 without one.
int CoverArt::extractPictureTag(const std::wstring& audioPath, std::unique_ptr<unsigned char[]>& picture,
                                uint32_t& count, std::wstring& mimeType)
{
    const std::string file = kiv::platform::wideToFileName(audioPath);
    try {
        // readMp4 runs only when readId3v2 found nothing. An exception from either skips the rest
        // of this line and still leaves the last reader its turn.
        if (readId3v2(file, picture, count) || readMp4(file, picture, count)) return 0;
    } catch (const std::exception&) {
        // A tag whose sizes ask for more memory than there is: no picture.
    }
    return readWindowsMedia(audioPath, picture, count, mimeType) ? 0 : -1;
}

// Returns 0 when written, -1 when there is no picture, 1 when no temporary name could be made or
// the write failed. The destination is used as given unless appendExtension is set;
// newTemporaryName has an effect only together with it. With "/tmp/a" and the type "image/png" the
// destination becomes "/tmp/a.png", and the caller gets that name back even if the write then
// fails.
int extractPictureTagToFile(const std::wstring& audioPath, std::wstring& destination, bool appendExtension,
                            bool newTemporaryName)
{
    logDebug(L"- extractPictureTag %ls", audioPath.c_str());
    std::unique_ptr<unsigned char[]> picture;
    uint32_t count = 0;
    std::wstring mime;
    if (CoverArt::extractPictureTag(audioPath, picture, count, mime) != 0) return -1;
    if (appendExtension) {
        if (newTemporaryName) {
            destination = CFileTools::createTempFileName();
            if (destination.empty()) return 1;
        }
        const std::wstring type = lower(mime);
        // Stands for every type that matches none of the names below, an empty one included.
        const wchar_t* extension = L".jpg";
        // Parts of the type are searched for, so "image/x-png" gives .png and "image/x-icon" gives
        // .ico.
        if (type.find(L"gif") != std::wstring::npos) extension = L".gif";
        else if (type.find(L"tif") != std::wstring::npos) extension = L".tiff";
        else if (type.find(L"png") != std::wstring::npos) extension = L".png";
        else if (type.find(L"ico") != std::wstring::npos) extension = L".ico";
        else if (type.find(L"bmp") != std::wstring::npos) extension = L".bmp";
        destination += extension;
    }
    return CFileTools(destination).writeBytes(picture.get(), count) ? 0 : 1;
}

// Looks for a known name anywhere in the text, so ".MP3" and "mp3" both match; an empty extension
// matches none.
bool isCoverArtExtension(const std::wstring& extension)
{
    const std::wstring text = lower(extension);
    for (const wchar_t* known : {L"mp3", L"wma", L"m4a", L"ogg", L"flac", L"m4v", L"mp4"})
        if (text.find(known) != std::wstring::npos) return true;
    return false;
}

bool hasCoverArtSupport(const std::wstring& path) { return isCoverArtExtension(getPathExtension(path)); }

// Returns the extension with its dot, or nothing. A dot before the last slash belongs to a folder:
// in "/a.b/song" the dot is at 2 and the slash at 4, so the result is empty.
std::wstring getPathExtension(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    const std::size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
    return path.substr(dot);
}

int writePictureTag(const std::wstring& imagePath, const std::wstring& audioPath)
{
    uint64_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes = CFileTools(imagePath).readWholeFile(size);
    // The picture's length is passed on as 32 bits, so a larger file is refused before the cast
    // could cut it.
    if (!bytes || size == 0 || size > 0xFFFFFFFFull) return 1;
    return setWmPicture(bytes.get(), static_cast<uint32_t>(size), getPathExtension(imagePath), audioPath);
}

// The type comes from the extension alone, the bytes are not looked at, and an unknown extension
// counts as JPEG. Null bytes or a zero count leave the data empty, and SetPicture is still called.
int setWmPicture(const unsigned char* bytes, uint32_t count, const std::wstring& extension,
                 const std::wstring& audioPath)
{
    const std::wstring type = lower(extension);
    CWMHeaderQuery::Picture picture;
    if (type.find(L"gif") != std::wstring::npos) picture.mimeType = L"image/gif";
    else if (type.find(L"png") != std::wstring::npos) picture.mimeType = L"image/x-png";
    else if (type.find(L"bmp") != std::wstring::npos) picture.mimeType = L"image/bmp";
    else picture.mimeType = L"image/jpeg";
    picture.type = 0;
    picture.description = L"Cover art";
    if (bytes && count) picture.data.assign(bytes, bytes + count);

    const HRESULT opened = CWMHeaderQuery::Open(audioPath, true);
    if (opened < 0) return opened;
    const HRESULT written = CWMHeaderQuery::SetPicture(picture);
    // Closed before either result is looked at, so a failed write does not leave the file open.
    // The error of the write takes precedence over that of the close.
    const HRESULT closed = CWMHeaderQuery::Close();
    if (written < 0) return written;
    return closed < 0 ? closed : 0;
}
