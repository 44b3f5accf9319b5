#pragma once
// The EXIF tags of one JPEG or TIFF picture, read and written through exiv2:
// the first image directory ("Image") and the EXIF sub-directory ("Photo"),
// and for reading the keywords the IPTC and XMP blocks hold.
// A wrapper opened for update writes its changes into the file when it goes.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
} // namespace Exiv2

class CEXIFTagWrapper {
public:
    explicit CEXIFTagWrapper(const std::wstring& path);
    ~CEXIFTagWrapper();
    CEXIFTagWrapper(const CEXIFTagWrapper&) = delete;
    CEXIFTagWrapper& operator=(const CEXIFTagWrapper&) = delete;

    /// Opens the picture for reading; 0, or E_FAIL after a warning.
    HRESULT openR();
    /// Opens the picture for update (it must be writable); 0, or E_FAIL after a warning.
    HRESULT openW();

    /// The pixel size of the picture, else ImageWidth/ImageLength (LONG); 0 without.
    uint32_t getWidth();
    uint32_t getHeight();
    /// Orientation (SHORT); 0 without.
    uint16_t getOrientation();
    /// Rating (SHORT only); 0 without.
    uint16_t getMSRating();
    /// ImageDescription.
    std::wstring getDescription();
    /// UserComment: an ASCII entry, or the usual undefined entry with the
    /// ASCII character code; empty for other codes.
    std::wstring getComments();
    std::wstring getCameraManufacturer();
    std::wstring getCameraModel();
    /// DateTime, else DateTimeOriginal.
    std::wstring getCreationDate();
    std::wstring getAuthor();
    /// The keyword text of tag 29 of the first directory.
    std::wstring getKeywords();
    /// XPKeywords: UTF-16LE bytes (whole code units) or ASCII text.
    std::wstring getMSKeywords();
    /// The IPTC Keywords entries, in file order: UTF-8 when the block says
    /// so or every entry is valid UTF-8, else Latin-1.
    std::vector<std::wstring> getIptcKeywords();
    /// The items of the XMP dc:subject bag, in file order.
    std::vector<std::wstring> getXmpSubjects();

    /// Setters: 0, or E_FAIL unless open for update. setDescription writes
    /// UserComment (ASCII character code), the tag descriptions are read from.
    HRESULT setDescription(const std::wstring& text);
    HRESULT setCameraManufacturer(const std::wstring& text);
    HRESULT setCameraModel(const std::wstring& text);
    HRESULT setAuthor(const std::wstring& text);
    HRESULT setKeywords(const std::wstring& text);

private:
    HRESULT open(bool write);
    std::wstring ascii(uint16_t tag, const char* group, const wchar_t* getter);
    HRESULT setAscii(uint16_t tag, const wchar_t* setter, const std::wstring& text);

    std::wstring m_path;
    std::unique_ptr<Exiv2::Image> m_image;
    bool m_write{false};
    bool m_changed{false};
};
