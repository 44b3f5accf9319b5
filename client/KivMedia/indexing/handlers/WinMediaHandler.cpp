/*
 * Translates between Windows Media header attributes and record properties. On the reading side,
 * read fetches raw bytes with their type, Value decodes them, and the helpers store a result only
 * where the record has none, so earlier sources win. They rely on the caller having opened the
 * header. On the writing side, setTag opens and closes the header itself, looks the property up in
 * the tag table and lets write encode the value.
 */
#include "kiv/indexing/WinMediaHandler.h"

#include "kiv/wmheader/CWMHeaderQuery.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <cwchar>
#include <fstream>
#include <iterator>

namespace {

std::wstring decimal(int64_t value)
{
    return std::to_wstring(value);
}

std::wstring lowered(std::wstring text)
{
    // Folds ASCII letters only, which is enough for the extensions compared below and does not
    // depend on the locale.
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// The MIME type of a picture file by its name; empty when it is no picture.
std::wstring pictureMimeType(const std::wstring& path)
{
    // The last dot may belong to a folder: "/my.dir/cover" yields ".dir/cover", which matches no
    // extension and so counts as no picture.
    const std::size_t dot = path.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : lowered(path.substr(dot));
    if (extension == L".jpg" || extension == L".jpeg" || extension == L".jpe") return L"image/jpeg";
    if (extension == L".png") return L"image/png";
    if (extension == L".gif") return L"image/gif";
    if (extension == L".bmp") return L"image/bmp";
    return std::wstring();
}

} // namespace

// Stricter than textOrBinary: binary data is refused here, so a property expecting text never
// receives raw bytes.
bool WinMediaHandler::Value::text(std::wstring& out) const
{
    return type == CWMHeaderQuery::TYPE_STRING && textOrBinary(out);
}

bool WinMediaHandler::Value::textOrBinary(std::wstring& out) const
{
    if (type != CWMHeaderQuery::TYPE_STRING && type != CWMHeaderQuery::TYPE_BINARY) return false;
    std::u16string units;
    // Takes two bytes per unit, low byte first: 0x41 0x00 becomes "A". An odd last byte is
    // ignored, and a zero unit ends the text even if more bytes follow.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    out = kiv::platform::utf16ToWide(units);
    return true;
}

bool WinMediaHandler::Value::number(uint64_t& out) const
{
    std::size_t width = 0;
    switch (type) {
    case CWMHeaderQuery::TYPE_DWORD:
    case CWMHeaderQuery::TYPE_BOOL: width = 4; break;
    case CWMHeaderQuery::TYPE_QWORD: width = 8; break;
    case CWMHeaderQuery::TYPE_WORD: width = 2; break;
    default: return false;
    }
    // A value too short for its type is refused before out is touched; surplus bytes are ignored.
    // The WORD bytes 0x34 0x12 give 0x1234.
    if (bytes.size() < width) return false;
    out = 0;
    for (std::size_t i = 0; i < width; ++i)
        out |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return true;
}

// Lets a reading method return at any point after a successful Open without leaving the header
// open.
WinMediaHandler::OpenedHeader::~OpenedHeader()
{
    CWMHeaderQuery::Close();
}

int WinMediaHandler::starsFromSharedRating(uint64_t value)
{
    // Only the low 16 bits count. The limits are exclusive, so 24 is still one star and 25 is
    // already two.
    const int v = static_cast<int>(value & 0xFFFF);
    if (v <= 0) return 0;
    if (v < 25) return 1;
    if (v < 50) return 2;
    if (v < 75) return 3;
    if (v < 99) return 4;
    return 5;
}

uint32_t WinMediaHandler::sharedRatingFromStars(int64_t stars)
{
    // Each entry is the lowest shared rating that starsFromSharedRating maps back to the same
    // stars: 3 stars give 50, and 50 reads as 3. Stars above 5 are held at 5, which also keeps the
    // index inside the table.
    static const uint32_t kShared[] = {0, 1, 25, 50, 75, 99};
    if (stars <= 0) return 0;
    return kShared[stars >= 5 ? 5 : stars];
}

bool WinMediaHandler::read(const wchar_t* attribute, Value& value)
{
    // An attribute that is present but empty counts as missing, so callers fall through to their
    // next source.
    if (CWMHeaderQuery::GetAttribute(attribute, value.bytes, value.type) < 0 || value.bytes.empty()) return false;
    // Caps what the decoders have to work on; a longer value is cut, not refused.
    if (value.bytes.size() > kValueLimit) value.bytes.resize(kValueLimit);
    return true;
}

void WinMediaHandler::readText(FileRecord& record, const wchar_t* property, const wchar_t* attribute, bool nonEmpty)
{
    if (record.hasValue(property)) return;
    Value value;
    std::wstring text;
    if (!read(attribute, value) || !value.text(text)) return;
    // With nonEmpty set, an empty text leaves the property absent; otherwise the empty text is
    // stored.
    if (nonEmpty && text.empty()) return;
    record.properties[property] = text;
}

void WinMediaHandler::readDurationAndBitrate(FileRecord& record)
{
    Value value;
    uint64_t n = 0;
    // Duration counts units of 100 nanoseconds, so dividing by 10000 gives milliseconds: 30000000
    // becomes 3000.
    if (!record.hasValue(L"duration") && read(L"Duration", value) && value.number(n))
        record.properties[L"duration"] = decimal(static_cast<int64_t>(n / 10000));
    // OptimalBitrate is consulted only if Bitrate supplied nothing. The stored figure is in
    // thousands: 128000 becomes 128.
    for (const wchar_t* attribute : {L"Bitrate", L"OptimalBitrate"})
        if (!record.hasValue(L"bitrate") && read(attribute, value) && value.number(n))
            record.properties[L"bitrate"] = decimal(static_cast<int64_t>(n / 1000));
}

void WinMediaHandler::readRating(FileRecord& record)
{
    Value value;
    uint64_t n = 0;
    // The shared rating has precedence; the text attribute below is used only when this one is
    // missing or not numeric.
    if (!record.hasValue(L"rating") && read(L"WM/SharedUserRating", value) && value.number(n))
        record.properties[L"rating"] = decimal(starsFromSharedRating(n));
    std::wstring text;
    if (!record.hasValue(L"rating") && read(L"Rating", value) && value.text(text)) {
        const long rating = std::wcstol(text.c_str(), nullptr, 10);
        // Scales 0 to 255 down to 0 to 5 and drops the fraction: 204 gives 4, and 128 gives 2.
        record.properties[L"rating"] = decimal(static_cast<int64_t>(rating / 255.0 * 5.0));
    }
}

void WinMediaHandler::fillTagTable()
{
    // Maps a property name to the attribute and the type it is written with. The type also selects
    // the encoding in write, so changing it here changes the bytes stored in the file.
    m_tagTable = {
        {L"thumbnailData", {L"WM/Picture", CWMHeaderQuery::TYPE_BINARY}},
        {L"thumbnailUrl", {L"WM/AlbumCoverURL", CWMHeaderQuery::TYPE_BINARY}},
        {L"description", {L"Description", CWMHeaderQuery::TYPE_STRING}},
        {L"album", {L"WM/AlbumTitle", CWMHeaderQuery::TYPE_STRING}},
        {L"composer", {L"WM/Composer", CWMHeaderQuery::TYPE_STRING}},
        {L"genre", {L"WM/Genre", CWMHeaderQuery::TYPE_STRING}},
        {L"title", {L"Title", CWMHeaderQuery::TYPE_STRING}},
        {L"subTitle", {L"WM/SubTitle", CWMHeaderQuery::TYPE_STRING}},
        {L"mood", {L"WM/Mood", CWMHeaderQuery::TYPE_STRING}},
        {L"artist", {L"WM/AlbumArtist", CWMHeaderQuery::TYPE_STRING}},
        {L"year", {L"WM/Year", CWMHeaderQuery::TYPE_STRING}},
        {L"trackNumber", {L"WM/TrackNumber", CWMHeaderQuery::TYPE_STRING}},
        {L"rating", {L"Rating", CWMHeaderQuery::TYPE_STRING}},
        {L"tags", {L"WM/Text", CWMHeaderQuery::TYPE_STRING}},
        {L"duration", {L"Duration", CWMHeaderQuery::TYPE_QWORD}},
    };
}

void WinMediaHandler::write(const std::wstring& attribute, uint16_t type, const std::wstring& value)
{
    std::vector<uint8_t> bytes;
    if (type == CWMHeaderQuery::TYPE_QWORD || type == CWMHeaderQuery::TYPE_DWORD) {
        const uint64_t n = static_cast<uint64_t>(std::wcstoll(value.c_str(), nullptr, 10));
        // Emits the low byte first, 8 or 4 bytes wide, the order that Value::number reads back.
        for (int i = 0; i < (type == CWMHeaderQuery::TYPE_QWORD ? 8 : 4); ++i)
            bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else if (attribute == L"WM/Picture") {
        // The value names a picture file, whose bytes become the embedded picture.
        const std::wstring mime = pictureMimeType(value);
        std::ifstream in(kiv::platform::wideToFileName(value), std::ios::binary);
        // Leaving here means SetAttribute is not called, so an unknown extension or unreadable
        // file does not replace the existing picture.
        if (mime.empty() || !in) {
            logWarn(L"WinMediaHandler::setTag : no picture file %ls", value.c_str());
            return;
        }
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes = CWMHeaderQuery::packPicture(mime, data);
    } else {
        // Any remaining type is stored as UTF-16, low byte first. This includes the cover URL,
        // which is typed binary, and is why its readers use textOrBinary.
        for (const char16_t unit : kiv::platform::wideToUtf16(value)) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    }
    CWMHeaderQuery::SetAttribute(attribute, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void WinMediaHandler::setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    // The table is built on the first call and kept for later ones.
    if (m_tagTable.empty()) fillTagTable();
    const auto entry = m_tagTable.find(name);
    // Checked before the header is opened, so a name without an attribute never touches the file.
    if (entry == m_tagTable.end() || entry->second.attribute.empty()) {
        logWarn(L"%ls::setTag : Data can't be saved in the file!", m_logName);
        return;
    }
    std::wstring written = value;
    int64_t stars = 0;
    if (name == L"rating") {
        stars = std::wcstoll(value.c_str(), nullptr, 10);
        // The reverse of the scaling in readRating: 4 stars are written as 204.
        written = decimal(static_cast<int64_t>(stars / 5.0 * 255.0));
    }
    if (CWMHeaderQuery::Open(path, true) < 0) return;
    write(entry->second.attribute, entry->second.type, written);
    // The reading side takes the artist from Author and the rating from
    // WM/SharedUserRating first: both are written too, so an edit survives
    // the next indexing of the file.
    if (name == L"artist") write(L"Author", CWMHeaderQuery::TYPE_STRING, value);
    // Uses the parsed stars, not the scaled text, because the two rating attributes have different
    // scales: 4 stars are 204 in one and 75 in the other.
    if (name == L"rating")
        write(L"WM/SharedUserRating", CWMHeaderQuery::TYPE_DWORD, decimal(sharedRatingFromStars(stars)));
    CWMHeaderQuery::Close();
}
