/*
 * Reads and changes the Exif, IPTC and XMP data of one picture through Exiv2. openR or openW must
 * succeed first: until then the getters return zero or empty values and the setters E_FAIL.
 * Setters change only the metadata in memory and set m_changed; the destructor then writes the
 * file once. Getters run inside guarded, which turns the library's exceptions into the same empty
 * values that a missing tag gives, so callers cannot tell the two apart.
 */
#include "kiv/indexing/CEXIFTagWrapper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

constexpr uint16_t kImageWidth = 256, kImageLength = 257, kOrientation = 274, kRating = 0x4746;
constexpr uint16_t kImageDescription = 270, kMake = 271, kModel = 272, kArtist = 315, kDateTime = 306;
constexpr uint16_t kKeywords = 0x001d, kXPKeywords = 0x9c9e;
constexpr uint16_t kUserComment = 37510, kDateTimeOriginal = 36867;
// A key is made of a tag number and a group name; looking a tag up in the wrong group simply finds
// nothing.
const char kImage[] = "Image", kPhoto[] = "Photo";
// The character code that heads an undefined UserComment.
const char kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};

// Gives the value's raw bytes, without the formatting toString would apply. The byte order matters
// only for types wider than one byte.
std::vector<Exiv2::byte> bytesOf(const Exiv2::Exifdatum& datum)
{
    std::vector<Exiv2::byte> bytes(datum.size());
    if (!bytes.empty()) datum.copy(bytes.data(), Exiv2::littleEndian);
    return bytes;
}

// An ASCII value up to its first null.
std::wstring textOf(const std::string& value)
{
    return utf8ToWide(value.substr(0, value.find('\0')));
}

// The library's readers of video containers overrun their buffers on
// damaged files; a photo handler has no use for them.
bool isVideoContainer(const Exiv2::Image& image)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return image.mimeType().rfind("video/", 0) == 0;
}

void muteLibraryLog()
{
    // Damaged pictures are common; their complaints are not ours to print.
    static const bool muted = (Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute), true);
    (void)muted;
}

} // namespace

CEXIFTagWrapper::CEXIFTagWrapper(const std::wstring& path) : m_path(path) {}

// The only place where the file is written. A setter's S_OK therefore means only that the value
// was taken into memory, and a failed write shows up in the log alone. Exceptions must be caught
// here, as one that leaves a destructor ends the program.
CEXIFTagWrapper::~CEXIFTagWrapper()
{
    if (!m_image || !m_write || !m_changed) return;
    try {
        m_image->writeMetadata();
    } catch (const std::exception& e) {
        logWarn(L"CEXIFTagWrapper : could not write %ls : %ls", m_path.c_str(), utf8ToWide(e.what()).c_str());
    }
}

// On success m_image holds the metadata, and m_write decides whether setters are accepted. On
// failure m_image is null, which is what getters and setters test for, so a failed open leaves no
// half-read picture behind.
HRESULT CEXIFTagWrapper::open(bool write)
{
    muteLibraryLog();
    const std::string name = kiv::platform::wideToFileName(m_path);
    try {
        // Checked at once so that a write-protected file is reported to the caller; otherwise it
        // would fail only in the destructor, which can return nothing.
        if (write && ::access(name.c_str(), W_OK) != 0) throw std::runtime_error("not writable");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // release hands the ownership over to m_image; without it the temporary would delete the
        // image at the end of the statement.
        m_image.reset(Exiv2::ImageFactory::open(name).release());
#pragma GCC diagnostic pop
        // Must come before readMetadata, the call that would start parsing the container.
        if (isVideoContainer(*m_image)) throw std::runtime_error("a video container, not a picture");
        m_image->readMetadata();
        m_write = write;
        return S_OK;
    } catch (const std::exception&) {
        m_image.reset();
        logWarn(write ? L"EXIFTagWrapper::openW : Could not open %ls" : L"EXIFTagWrapper::openR : Could not open %ls",
                m_path.c_str());
        return E_FAIL;
    }
}

HRESULT CEXIFTagWrapper::openR()
{
    return open(false);
}

HRESULT CEXIFTagWrapper::openW()
{
    return open(true);
}

namespace {

// The entry of tag in group, or null.
const Exiv2::Exifdatum* find(Exiv2::Image* image, uint16_t tag, const char* group)
{
    // The image is null before a successful open. The pointer returned below leads into the
    // image's own Exif data, so it must not be kept beyond a change to that data or a new open.
    if (!image) return nullptr;
    Exiv2::ExifData& data = image->exifData();
    const auto it = data.findKey(Exiv2::ExifKey(tag, group));
    return it == data.end() ? nullptr : &*it;
}

// Runs a getter's body and, when it throws, returns the default value of its result type: 0 for
// numbers, an empty text or an empty list. The lambdas spell out their return type because that
// type decides the default.
template <typename Read>
auto guarded(const wchar_t* getter, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception&) {
        logDebug(L"CEXIFTagWrapper::%ls : dynamic_cast threw exception", getter);
        return decltype(read())();
    }
}

} // namespace

uint32_t CEXIFTagWrapper::getWidth()
{
    return guarded(L"getWidth", [&]() -> uint32_t {
        if (!m_image) return 0;
        // The size of the picture itself comes first; the tag is only a substitute when that size
        // is unknown, and counts only if stored as a 32-bit number.
        if (m_image->pixelWidth() > 0) return static_cast<uint32_t>(m_image->pixelWidth());
        const Exiv2::Exifdatum* datum = find(m_image.get(), kImageWidth, kImage);
        return datum && datum->typeId() == Exiv2::unsignedLong ? static_cast<uint32_t>(datum->toLong()) : 0;
    });
}

uint32_t CEXIFTagWrapper::getHeight()
{
    return guarded(L"getHeight", [&]() -> uint32_t {
        if (!m_image) return 0;
        if (m_image->pixelHeight() > 0) return static_cast<uint32_t>(m_image->pixelHeight());
        const Exiv2::Exifdatum* datum = find(m_image.get(), kImageLength, kImage);
        return datum && datum->typeId() == Exiv2::unsignedLong ? static_cast<uint32_t>(datum->toLong()) : 0;
    });
}

uint16_t CEXIFTagWrapper::getOrientation()
{
    return guarded(L"getOrientation", [&]() -> uint16_t {
        const Exiv2::Exifdatum* datum = find(m_image.get(), kOrientation, kImage);
        // The type is tested before the conversion, so 0 stands for a missing tag as well as for
        // one of another type.
        return datum && datum->typeId() == Exiv2::unsignedShort ? static_cast<uint16_t>(datum->toLong()) : 0;
    });
}

uint16_t CEXIFTagWrapper::getMSRating()
{
    return guarded(L"getMSRating", [&]() -> uint16_t {
        const Exiv2::Exifdatum* datum = find(m_image.get(), kRating, kImage);
        return datum && datum->typeId() == Exiv2::unsignedShort ? static_cast<uint16_t>(datum->toLong()) : 0;
    });
}

// Shared by the plain text getters. A tag stored with any type but ASCII gives empty text and not
// the printed numbers toString would make of it.
std::wstring CEXIFTagWrapper::ascii(uint16_t tag, const char* group, const wchar_t* getter)
{
    return guarded(getter, [&]() -> std::wstring {
        const Exiv2::Exifdatum* datum = find(m_image.get(), tag, group);
        return datum && datum->typeId() == Exiv2::asciiString ? textOf(datum->toString()) : std::wstring();
    });
}

std::wstring CEXIFTagWrapper::getDescription()
{
    return ascii(kImageDescription, kImage, L"getDescription");
}

// Accepts the comment as plain ASCII type or as bytes headed by the 8-byte character code. A
// comment with any other code gives empty text.
std::wstring CEXIFTagWrapper::getComments()
{
    return guarded(L"getComments", [&]() -> std::wstring {
        const Exiv2::Exifdatum* datum = find(m_image.get(), kUserComment, kPhoto);
        if (!datum) return std::wstring();
        if (datum->typeId() == Exiv2::asciiString) return textOf(datum->toString());
        if (datum->typeId() != Exiv2::undefined && datum->typeId() != Exiv2::comment) return std::wstring();
        const std::vector<Exiv2::byte> bytes = bytesOf(*datum);
        // The length is tested first, so memcmp cannot read past a short value. Of the 10 bytes
        // "ASCII", three nulls and "Hi", the 8 of the head are skipped and "Hi" is left.
        if (bytes.size() < sizeof kAsciiCode || std::memcmp(bytes.data(), kAsciiCode, sizeof kAsciiCode) != 0)
            return std::wstring();
        return textOf(std::string(bytes.begin() + sizeof kAsciiCode, bytes.end()));
    });
}

std::wstring CEXIFTagWrapper::getCameraManufacturer()
{
    return ascii(kMake, kImage, L"getCameraManufacturer");
}

std::wstring CEXIFTagWrapper::getCameraModel()
{
    return ascii(kModel, kImage, L"getCameraModel");
}

std::wstring CEXIFTagWrapper::getCreationDate()
{
    // The mere presence of the first tag decides: if it exists but is not ASCII, the result is
    // empty and the second tag is not tried.
    if (find(m_image.get(), kDateTime, kImage)) return ascii(kDateTime, kImage, L"getCreationDate");
    return ascii(kDateTimeOriginal, kPhoto, L"getCreationDate");
}

std::wstring CEXIFTagWrapper::getAuthor()
{
    return ascii(kArtist, kImage, L"getAuthor");
}

std::wstring CEXIFTagWrapper::getKeywords()
{
    return ascii(kKeywords, kImage, L"getKeywords");
}

std::wstring CEXIFTagWrapper::getMSKeywords()
{
    return guarded(L"getMSKeywords", [&]() -> std::wstring {
        const Exiv2::Exifdatum* datum = find(m_image.get(), kXPKeywords, kImage);
        if (!datum) return std::wstring();
        const std::vector<Exiv2::byte> bytes = bytesOf(*datum);
        // Some values carry the ASCII type; they are read as single bytes up to a null, not as
        // pairs.
        if (datum->typeId() == Exiv2::asciiString)
            return textOf(std::string(bytes.begin(), bytes.end()));
        if (datum->typeId() != Exiv2::unsignedByte) return std::wstring();
        // UTF-16LE up to the first null unit; a last odd byte is no unit.
        std::u16string units;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: 0x41 0x00 gives 0x0041, the letter A.
            const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            if (unit == 0) break;
            units.push_back(unit);
        }
        return kiv::platform::utf16ToWide(units);
    });
}

std::vector<std::wstring> CEXIFTagWrapper::getIptcKeywords()
{
    return guarded(L"getIptcKeywords", [&]() -> std::vector<std::wstring> {
        std::vector<std::wstring> keywords;
        if (!m_image) return keywords;
        const Exiv2::IptcData& data = m_image->iptcData();
        // IPTC text has no fixed character set: without a UTF-8 mark (or
        // text that is valid UTF-8 throughout) the old Latin-1 default holds.
        const char* charset = data.detectCharset();
        // detectCharset may return null, which must not reach strcmp; null then means Latin-1.
        const bool utf8 = charset && std::strcmp(charset, "UTF-8") == 0;
        const Exiv2::IptcKey key("Iptc.Application2.Keywords");
        for (const Exiv2::Iptcdatum& datum : data) {
            // Tag numbers repeat across IPTC records, so both numbers have to match. Each keyword
            // is an entry of its own, hence the walk through all the data.
            if (datum.tag() != key.tag() || datum.record() != key.record()) continue;
            const std::string bytes = datum.toString();
            if (utf8) {
                keywords.push_back(utf8ToWide(bytes));
                continue;
            }
            std::wstring latin1;
            // Latin-1 codes equal the first 256 Unicode code points, so 0xE9 becomes U+00E9
            // without a table. As a signed char it would turn negative and widen to a wrong
            // character.
            for (const unsigned char c : bytes) latin1.push_back(c);
            keywords.push_back(latin1);
        }
        return keywords;
    });
}

std::vector<std::wstring> CEXIFTagWrapper::getXmpSubjects()
{
    return guarded(L"getXmpSubjects", [&]() -> std::vector<std::wstring> {
        std::vector<std::wstring> subjects;
        if (!m_image) return subjects;
        Exiv2::XmpData& data = m_image->xmpData();
        const auto it = data.findKey(Exiv2::XmpKey("Xmp.dc.subject"));
        if (it == data.end()) return subjects;
        // All subjects sit in one XMP entry as an array, unlike the repeated IPTC entries, so they
        // are fetched by index.
        for (long i = 0; i < it->count(); ++i)
            subjects.push_back(utf8ToWide(it->toString(i)));
        return subjects;
    });
}

// Refused unless openW succeeded. The key's operator[] adds the tag when it is missing, so the
// same line creates and replaces.
HRESULT CEXIFTagWrapper::setAscii(uint16_t tag, const wchar_t* setter, const std::wstring& text)
{
    if (!m_image || !m_write) return E_FAIL;
    try {
        const Exiv2::AsciiValue value(wideToUtf8(text));
        m_image->exifData()[Exiv2::ExifKey(tag, kImage).key()].setValue(&value);
        m_changed = true;
        return S_OK;
    } catch (const std::exception& e) {
        logWarn(L"CEXIFTagWrapper::%ls : %ls", setter, utf8ToWide(e.what()).c_str());
        return E_FAIL;
    }
}

// The text goes into UserComment in the Photo group, where getComments finds it; getDescription
// reads another tag. The value needs the character code in front, or getComments would reject it:
// "Hi" is stored as 8 + 2 = 10 bytes.
HRESULT CEXIFTagWrapper::setDescription(const std::wstring& text)
{
    if (!m_image || !m_write) return E_FAIL;
    try {
        const std::string utf8 = wideToUtf8(text);
        std::vector<Exiv2::byte> bytes(kAsciiCode, kAsciiCode + sizeof kAsciiCode);
        bytes.insert(bytes.end(), utf8.begin(), utf8.end());
        // The undefined type stores the bytes as they are, including the nulls in the head.
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(bytes.data(), static_cast<long>(bytes.size()));
        m_image->exifData()[Exiv2::ExifKey(kUserComment, kPhoto).key()].setValue(&value);
        m_changed = true;
        return S_OK;
    } catch (const std::exception& e) {
        logWarn(L"CEXIFTagWrapper::setDescription : %ls", utf8ToWide(e.what()).c_str());
        return E_FAIL;
    }
}

HRESULT CEXIFTagWrapper::setCameraManufacturer(const std::wstring& text)
{
    return setAscii(kMake, L"setCameraManufacturer", text);
}

HRESULT CEXIFTagWrapper::setCameraModel(const std::wstring& text)
{
    return setAscii(kModel, L"setCameraModel", text);
}

HRESULT CEXIFTagWrapper::setAuthor(const std::wstring& text)
{
    return setAscii(kArtist, L"setAuthor", text);
}

// Changes only the tag that getKeywords reads; the IPTC keywords, the XMP subjects and the tag
// behind getMSKeywords stay as they were.
HRESULT CEXIFTagWrapper::setKeywords(const std::wstring& text)
{
    return setAscii(kKeywords, L"setKeywords", text);
}
