#pragma once
// The header attributes of Windows Media (ASF) files, one file at a time for
// the whole process: Open takes the one header lock and keeps it until Close,
// so every reader and writer of these headers waits for the others. TagLib
// reads and writes the attributes; Duration and Bitrate come from the
// file's properties (Duration from the packets' timestamps when the header
// gives none) and WM/VideoWidth, WM/VideoHeight and WM/VideoFrameRate
// from FFmpeg's reading of the streams. Values cross as the header stores
// them: strings as UTF-16LE with a terminating null, numbers little-endian.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <vector>

class CWMHeaderQuery {
public:
    /// No file is open (or it was opened for reading and a write is asked).
    static constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);

    /// Attribute data types as the header stores them.
    enum AttributeType : uint16_t {
        TYPE_DWORD = 0,
        TYPE_STRING = 1,
        TYPE_BINARY = 2,
        TYPE_BOOL = 3,
        TYPE_QWORD = 4,
        TYPE_WORD = 5,
        TYPE_GUID = 6
    };

    /// Nothing to prepare here; 0.
    static HRESULT Init();
    static HRESULT Cleanup();

    /// Opens path for reading or (write) for writing under the header lock,
    /// which stays held on success until Close. E_FAIL for an empty path, a
    /// file that is no readable ASF file, or one that cannot be written.
    static HRESULT Open(const std::wstring& path, bool write);
    /// Writes the changes when opened for writing, closes the file and
    /// releases the header lock. 0, or E_FAIL when the changes could not be
    /// saved. Only after a successful Open.
    static HRESULT Close();

    /// The value of the first attribute of name (file-wide values first) and
    /// its type; at most 65,535 bytes. NS_E_INVALID_REQUEST without an open
    /// file, E_FAIL when there is no such attribute.
    static HRESULT GetAttribute(const std::wstring& name, std::vector<uint8_t>& value, uint16_t& type);
    /// Gives every attribute of name the type and value (length bytes), or
    /// adds one when there is none. NS_E_INVALID_REQUEST unless open for
    /// writing, E_INVALIDARG for a value its type cannot hold. The length is
    /// 32-bit, as pictures outgrow the 16-bit lengths of reading.
    static HRESULT SetAttribute(const std::wstring& name, uint16_t type, const uint8_t* value, uint32_t length);

    /// A WM/Picture value: picture type (3, front cover), data length, MIME
    /// type and an empty description in UTF-16LE, then the data.
    static std::vector<uint8_t> packPicture(const std::wstring& mimeType, const std::vector<uint8_t>& data);
    /// The MIME type and data length of a WM/Picture value (possibly cut);
    /// false when even its head is not there.
    static bool readPicture(const std::vector<uint8_t>& value, std::wstring& mimeType, uint32_t& dataLength);

    /// The parts of one WM/Picture attribute, uncut.
    struct Picture {
        std::wstring mimeType;
        uint8_t type{3};
        std::wstring description;
        std::vector<uint8_t> data;
    };
    /// The first WM/Picture of the open file (file-wide values first), whole:
    /// pictures are not cut to the length of other values. NS_E_INVALID_REQUEST
    /// without an open file, E_FAIL when the file has none.
    static HRESULT GetPicture(Picture& picture);
    /// Makes picture, with its type and description, the file's only
    /// WM/Picture. NS_E_INVALID_REQUEST unless open for writing.
    static HRESULT SetPicture(const Picture& picture);
};
