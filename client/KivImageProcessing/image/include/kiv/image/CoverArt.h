#pragma once
// Cover pictures in the tags of audio files: ID3v2 attached pictures of MPEG
// files, the "covr" item of MP4 files and the WM/Picture attribute of
// Windows Media files (read and written under the one Windows Media header
// lock of the process).

#include <cstdint>
#include <memory>
#include <string>

class CoverArt {
public:
    /// The picture of an audio file: the first non-empty ID3v2 front cover
    /// (else the last non-empty picture), else the first MP4 cover, else the
    /// WM/Picture data. 0 with the bytes, their count and (Windows Media
    /// only) the MIME type; -1 without a picture. ID3v2 and MP4 pictures get
    /// one 0 byte after the counted data. The image service's satellite
    /// derives from this class, so the satellite's name reaches it too.
    static int extractPictureTag(const std::wstring& audioPath, std::unique_ptr<unsigned char[]>& picture,
                                 uint32_t& count, std::wstring& mimeType);
};

/// Writes the picture of audioPath to destination: with appendExtension an
/// extension from the MIME type is appended (".jpg" for ID3v2 and MP4), to a
/// new temporary name first when newTemporaryName is set. 0 written (the
/// destination holds the path written), 1 when writing failed, -1 without a
/// picture.
int extractPictureTagToFile(const std::wstring& audioPath, std::wstring& destination, bool appendExtension,
                            bool newTemporaryName);
/// The path's extension names a format that may carry cover art.
bool hasCoverArtSupport(const std::wstring& path);
/// The extension (dot included) contains "mp3", "wma", "m4a", "ogg",
/// "flac", "m4v" or "mp4", in any case.
bool isCoverArtExtension(const std::wstring& extension);
/// The text from the last "." of the path's last component, dot included;
/// empty when there is none.
std::wstring getPathExtension(const std::wstring& path);
/// Writes the image file's bytes as the WM/Picture of audioPath: the result
/// of setWmPicture, or 1 when the image file cannot be read.
int writePictureTag(const std::wstring& imagePath, const std::wstring& audioPath);
/// Writes the bytes as the WM/Picture of audioPath (type 0, description
/// "Cover art", the MIME type from the extension). 0 when written, else the
/// failure of opening, writing or saving the file.
int setWmPicture(const unsigned char* bytes, uint32_t count, const std::wstring& extension,
                 const std::wstring& audioPath);
