/*
 * Keeps one open ASF file in a process-wide record and turns its attributes into typed
 * little-endian bytes and back. Open takes the record's lock and fills it, the attribute and
 * picture methods use it without locking, and Close saves, empties it and unlocks, so calls on the
 * file belong between a successful Open and its Close. Reads try computed values first, then the
 * content description, then the attribute lists. Writes change the tag in memory and reach the
 * file in Close.
 */
#include "kiv/wmheader/CWMHeaderQuery.h"

#include "kiv/platform/Text.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace {

// Values longer than the header's 16-bit length are cut there.
constexpr std::size_t kMaxValueBytes = 0xFFFF;

// The lock guards the other fields and stays held between Open and Close, not just during one
// call. A null file means that nothing is open, which is what the methods test.
struct OpenHeader {
    std::mutex lock;
    // The file reads through its stream, which must outlive it.
    std::unique_ptr<TagLib::FileStream> stream;
    // Declared after the stream because members are destroyed in reverse order: the file goes
    // first, while its stream still exists.
    std::unique_ptr<TagLib::ASF::File> file;
    std::string fileName;
    bool write{false};
    // Set once the streams have been looked at, even without success, so a size or rate of 0 then
    // means unknown.
    bool videoRead{false};
    uint32_t videoWidth{0}, videoHeight{0}, videoFrameRate{0};
};

// The record is a local static: it is built on first use, and the language makes that safe when
// several threads arrive at once.
OpenHeader& header()
{
    static OpenHeader instance;
    return instance;
}

// Appends the low bytes of value, lowest first, and drops the rest: 0x1234 in 2 bytes becomes 34
// 12. It appends, so callers that want only this number pass an empty vector.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller makes sure that the bytes are there. The widening to 64 bits comes before the shift,
// as a shift of 32 or more would be undefined on an int.
uint64_t getLE(const uint8_t* value, int bytes)
{
    uint64_t out = 0;
    for (int i = 0; i < bytes; ++i)
        out |= static_cast<uint64_t>(value[i]) << (8 * i);
    return out;
}

// Writes two bytes a unit and a null unit at the end: "Ab" gives 41 00 62 00 00 00, and an empty
// text gives just 00 00. A character beyond 16 bits takes two units.
void putUtf16(std::vector<uint8_t>& out, const std::wstring& text)
{
    for (const char16_t unit : kiv::platform::wideToUtf16(text))
        putLE(out, unit, 2);
    putLE(out, 0, 2);
}

// The true asks TagLib for UTF-8; its default is Latin-1, which would lose other characters.
std::wstring fromTag(const TagLib::String& text)
{
    return kiv::platform::utf8ToWide(text.to8Bit(true));
}

// The encoding is named because TagLib would otherwise take the bytes for Latin-1.
TagLib::String toTag(const std::wstring& text)
{
    return TagLib::String(kiv::platform::wideToUtf8(text), TagLib::String::UTF8);
}

// UTF-16LE bytes up to the first null unit (whole units only).
std::wstring readUtf16(const uint8_t* value, std::size_t length, std::size_t* consumed = nullptr)
{
    std::u16string units;
    std::size_t i = 0;
    // The bound i + 1 < length leaves out an odd last byte and copes with length 0. Five bytes
    // without a null give two units and a consumed count of 4.
    for (; i + 1 < length; i += 2) {
        const char16_t unit = static_cast<char16_t>(getLE(value + i, 2));
        if (unit == 0) {
            i += 2;
            break;
        }
        units.push_back(unit);
    }
    // The count is in bytes and includes the null unit when one was found.
    if (consumed) *consumed = i;
    return kiv::platform::utf16ToWide(units);
}

// The width, height and frame rate of the first video stream, once per open file.
void readVideoFacts(OpenHeader& open)
{
    if (open.videoRead) return;
    // Set before the file is opened, so a file that FFmpeg cannot read is tried once and not again
    // for each of the three attributes.
    open.videoRead = true;
    AVFormatContext* context = nullptr;
    // FFmpeg frees the context itself when opening fails, so this return has nothing to close.
    if (avformat_open_input(&context, open.fileName.c_str(), nullptr, nullptr) != 0) return;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVStream* stream = context->streams[i];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            open.videoWidth = stream->codecpar->width > 0 ? static_cast<uint32_t>(stream->codecpar->width) : 0;
            open.videoHeight = stream->codecpar->height > 0 ? static_cast<uint32_t>(stream->codecpar->height) : 0;
            // The test keeps a zero denominator out of the division. The rate is rounded to whole
            // frames: 30000/1001 is about 29.97 and gives 30.
            if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
                open.videoFrameRate = static_cast<uint32_t>(std::lround(av_q2d(stream->avg_frame_rate)));
            break;
        }
    }
    avformat_close_input(&context);
}

// The play length in 100-ns units measured from the packets' timestamps,
// for headers that carry none (a recording whose header was not finished);
// 0 when unknown. FFmpeg's own estimate trusts the same header, so every
// packet is read (none is decoded).
uint64_t demuxedDuration(const std::string& fileName)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, fileName.c_str(), nullptr, nullptr) != 0) return 0;
    AVPacket* packet = av_packet_alloc();
    bool any = false;
    int64_t first = 0, last = 0; // in 100-ns units
    // The end of the file and a read error both end the loop, so a damaged file gives the length
    // of the part that could be read. A packet that could not be allocated gives 0.
    while (packet && av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        // The decoding time stands in when a packet has no presentation time; a packet with
        // neither is left out.
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts != AV_NOPTS_VALUE) {
            const AVRational units{1, 10000000};
            // Streams may count in different time bases, so times are converted before they are
            // compared. With a time base of 1/1000, a pts of 3000 and a duration of 40 give
            // 30,000,000 and 30,400,000.
            const int64_t start = av_rescale_q(pts, stream->time_base, units);
            const int64_t end = av_rescale_q(pts + std::max<int64_t>(packet->duration, 0), stream->time_base, units);
            // Minimum and maximum are kept because packets of several streams are interleaved and
            // presentation times need not rise from packet to packet.
            first = any ? std::min(first, start) : start;
            last = any ? std::max(last, end) : end;
            any = true;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    // The difference is taken, so a recording whose timestamps start late is not counted from
    // zero. The comparison keeps the unsigned result from wrapping.
    return any && last > first ? static_cast<uint64_t>(last - first) : 0;
}

// The attributes that the header keeps in its content description, not in
// the attribute lists.
enum DescriptionField { NOT_DESCRIPTION, TITLE, AUTHOR, COPYRIGHT, DESCRIPTION, RATING };

// The comparison is exact, including case; a name such as "title" is treated as an ordinary
// attribute.
DescriptionField descriptionField(const std::wstring& name)
{
    if (name == L"Title") return TITLE;
    if (name == L"Author") return AUTHOR;
    if (name == L"Copyright") return COPYRIGHT;
    if (name == L"Description") return DESCRIPTION;
    if (name == L"Rating") return RATING;
    return NOT_DESCRIPTION;
}

// Gives an attribute's bytes and type code in the form that makeAttribute reads back. The number
// and text cases append, so value must come in empty; GetAttribute clears it first. False means a
// type that has no code here.
bool serialise(const TagLib::ASF::Attribute& attribute, std::vector<uint8_t>& value, uint16_t& type)
{
    switch (attribute.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
        type = CWMHeaderQuery::TYPE_STRING;
        putUtf16(value, fromTag(attribute.toString()));
        return true;
    case TagLib::ASF::Attribute::BytesType: {
        type = CWMHeaderQuery::TYPE_BINARY;
        // A picture is rendered back into the bytes of a WM/Picture value; other binary data is
        // passed on as it is.
        const TagLib::ASF::Picture picture = attribute.toPicture();
        const TagLib::ByteVector bytes = picture.isValid() ? picture.render() : attribute.toByteVector();
        value.assign(bytes.begin(), bytes.end());
        return true;
    }
    case TagLib::ASF::Attribute::BoolType:
        type = CWMHeaderQuery::TYPE_BOOL;
        // A truth value takes four bytes, and makeAttribute asks for four in return.
        putLE(value, attribute.toBool() ? 1 : 0, 4);
        return true;
    case TagLib::ASF::Attribute::DWordType:
        type = CWMHeaderQuery::TYPE_DWORD;
        putLE(value, attribute.toUInt(), 4);
        return true;
    case TagLib::ASF::Attribute::QWordType:
        type = CWMHeaderQuery::TYPE_QWORD;
        putLE(value, attribute.toULongLong(), 8);
        return true;
    case TagLib::ASF::Attribute::WordType:
        type = CWMHeaderQuery::TYPE_WORD;
        putLE(value, attribute.toUShort(), 2);
        return true;
    case TagLib::ASF::Attribute::GuidType: {
        type = CWMHeaderQuery::TYPE_GUID;
        const TagLib::ByteVector bytes = attribute.toByteVector();
        value.assign(bytes.begin(), bytes.end());
        return true;
    }
    }
    return false;
}

// The reverse of serialise, except that a GUID is refused. A number needs at least the bytes of
// its type, and further bytes are ignored. When the result is false, out is unchanged.
bool makeAttribute(const std::wstring& name, uint16_t type, const uint8_t* value, uint32_t length,
                   TagLib::ASF::Attribute& out)
{
    switch (type) {
    case CWMHeaderQuery::TYPE_STRING:
        out = TagLib::ASF::Attribute(toTag(readUtf16(value, length)));
        return true;
    case CWMHeaderQuery::TYPE_BINARY: {
        std::wstring mime;
        uint32_t dataLength = 0;
        const std::vector<uint8_t> bytes(value, value + length);
        if (name == L"WM/Picture") {
            // A picture is stored as one, so readers of the header find its parts.
            if (!CWMHeaderQuery::readPicture(bytes, mime, dataLength) || dataLength > length) return false;
            TagLib::ASF::Picture picture;
            picture.setType(TagLib::ASF::Picture::FrontCover);
            picture.setMimeType(toTag(mime));
            // The data is found from the end, so the lengths of the texts before it do not matter.
            // With "image/png" and 100 data bytes the value has 1 + 4 + 20 + 2 + 100 = 127 bytes,
            // and the data starts at 127 - 100 = 27. The check of dataLength against length above
            // keeps that start from falling before the buffer.
            picture.setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(value + length - dataLength),
                                                  dataLength));
            out = TagLib::ASF::Attribute(picture);
            return true;
        }
        out = TagLib::ASF::Attribute(TagLib::ByteVector(reinterpret_cast<const char*>(value), length));
        return true;
    }
    case CWMHeaderQuery::TYPE_BOOL:
        if (length < 4) return false;
        out = TagLib::ASF::Attribute(getLE(value, 4) != 0);
        return true;
    case CWMHeaderQuery::TYPE_DWORD:
        if (length < 4) return false;
        // The casts here and in the cases below choose the constructor of the attribute, and with
        // it the type that is stored.
        out = TagLib::ASF::Attribute(static_cast<unsigned int>(getLE(value, 4)));
        return true;
    case CWMHeaderQuery::TYPE_QWORD:
        if (length < 8) return false;
        out = TagLib::ASF::Attribute(static_cast<unsigned long long>(getLE(value, 8)));
        return true;
    case CWMHeaderQuery::TYPE_WORD:
        if (length < 2) return false;
        out = TagLib::ASF::Attribute(static_cast<unsigned short>(getLE(value, 2)));
        return true;
    default:
        return false;
    }
}

} // namespace

HRESULT CWMHeaderQuery::Init()
{
    return S_OK;
}

HRESULT CWMHeaderQuery::Cleanup()
{
    return S_OK;
}

HRESULT CWMHeaderQuery::Open(const std::wstring& path, bool write)
{
    if (path.empty()) return E_FAIL;
    OpenHeader& open = header();
    // Held past the return on success, so the failing paths below must each unlock. The mutex is
    // not recursive: a thread that has a file open must call Close before it opens another.
    open.lock.lock();
    try {
        open.fileName = kiv::platform::wideToFileName(path);
        // A reader opens the file read-only: closing a handle open for
        // writing reads as a change of the file to the folder monitor.
        auto stream = std::make_unique<TagLib::FileStream>(open.fileName.c_str(), !write);
        if (!stream->isOpen()) {
            open.lock.unlock();
            return E_FAIL;
        }
        // The file only borrows the stream. The stream is also declared first, so on an early
        // return the file is destroyed before it.
        auto file = std::make_unique<TagLib::ASF::File>(stream.get(), true);
        // TagLib may fall back to read-only when a file cannot be opened for writing, so a stream
        // that is open does not yet prove that saving is possible.
        if (!file->isValid() || (write && file->readOnly())) {
            open.lock.unlock();
            return E_FAIL;
        }
        // The record is given the file only after the checks have passed, so a failed Open leaves
        // none behind.
        open.stream = std::move(stream);
        open.file = std::move(file);
    } catch (const std::exception&) {
        // A header whose sizes ask for more memory than there is.
        open.lock.unlock();
        return E_FAIL;
    }
    open.write = write;
    // The facts belong to the file opened before, so they are forgotten here and read again on
    // demand.
    open.videoRead = false;
    open.videoWidth = open.videoHeight = open.videoFrameRate = 0;
    return S_OK;
}

// A failed save still closes the file and unlocks, so Close is not to be called again after
// E_FAIL. It must run on the thread that called Open, since a mutex is unlocked by its owner.
HRESULT CWMHeaderQuery::Close()
{
    OpenHeader& open = header();
    HRESULT result = S_OK;
    try {
        if (open.file && open.write && !open.file->save()) result = E_FAIL;
    } catch (const std::exception&) {
        result = E_FAIL;
    }
    // The file goes before the stream that it reads through.
    open.file.reset();
    open.stream.reset();
    open.write = false;
    // Unlocked last: from here on, another thread's Open may fill the record.
    open.lock.unlock();
    return result;
}

HRESULT CWMHeaderQuery::GetAttribute(const std::wstring& name, std::vector<uint8_t>& value, uint16_t& type)
{
    value.clear();
    OpenHeader& open = header();
    if (!open.file) return NS_E_INVALID_REQUEST;
    TagLib::ASF::File& file = *open.file;
    const TagLib::ASF::Properties* properties = file.audioProperties();

    // Stores a number with its type and returns S_OK, so that the cases below can return its
    // result directly.
    auto number = [&](uint64_t n, uint16_t numberType, int bytes) {
        type = numberType;
        putLE(value, n, bytes);
        return S_OK;
    };
    // Milliseconds become 100-ns units: 2500 ms gives 25,000,000. The widening comes before the
    // product, as an int would overflow from about 215 seconds on.
    if (name == L"Duration" && properties && properties->lengthInMilliseconds() > 0)
        return number(static_cast<uint64_t>(properties->lengthInMilliseconds()) * 10000, TYPE_QWORD, 8);
    // When the packets give no length either, the search goes on to an attribute stored under this
    // name.
    if (name == L"Duration") {
        if (const uint64_t units = demuxedDuration(open.fileName)) return number(units, TYPE_QWORD, 8);
    }
    // TagLib counts in kilobits a second, the attribute in bits: 128 becomes 128000. A rate of 0
    // falls through to the stored attributes.
    if (name == L"Bitrate" && properties && properties->bitrate() > 0)
        return number(static_cast<uint64_t>(properties->bitrate()) * 1000, TYPE_DWORD, 4);
    if (name == L"WM/VideoWidth" || name == L"WM/VideoHeight" || name == L"WM/VideoFrameRate") {
        readVideoFacts(open);
        const uint32_t n = name == L"WM/VideoWidth"    ? open.videoWidth
                           : name == L"WM/VideoHeight" ? open.videoHeight
                                                       : open.videoFrameRate;
        // Unknown facts end the search here; the attribute lists are not asked for these three
        // names.
        if (n == 0) return E_FAIL;
        return number(n, TYPE_DWORD, 4);
    }

    TagLib::ASF::Tag* tag = file.tag();
    if (!tag) return E_FAIL;
    // Some writers keep a content-description field as an attribute of the
    // same name as well; the field comes first.
    TagLib::String text;
    switch (descriptionField(name)) {
    case TITLE: text = tag->title(); break;
    case AUTHOR: text = tag->artist(); break;
    case COPYRIGHT: text = tag->copyright(); break;
    case DESCRIPTION: text = tag->comment(); break;
    case RATING: text = tag->rating(); break;
    case NOT_DESCRIPTION: break;
    }
    // An empty field counts as absent, and an attribute of the same name may still answer.
    if (!text.isEmpty()) {
        type = TYPE_STRING;
        putUtf16(value, fromTag(text));
    } else {
        const TagLib::ASF::AttributeListMap& map = tag->attributeListMap();
        const auto it = map.find(toTag(name));
        if (it == map.end() || it->second.isEmpty()) return E_FAIL;
        // File-wide values (stream 0) before those of one stream.
        const TagLib::ASF::Attribute* chosen = &it->second.front();
        // Stops at the first value of stream 0: for streams 2, 0, 0 the second value is chosen,
        // for streams 1, 2 the first stays.
        for (const TagLib::ASF::Attribute& attribute : it->second)
            if (attribute.stream() == 0) {
                chosen = &attribute;
                break;
            }
        if (!serialise(*chosen, value, type)) return E_FAIL;
    }
    // The limit is odd, so a cut text loses its null and ends in half a unit, which readUtf16
    // leaves out. A cut picture still states its full data length in its head.
    if (value.size() > kMaxValueBytes) value.resize(kMaxValueBytes);
    return S_OK;
}

HRESULT CWMHeaderQuery::SetAttribute(const std::wstring& name, uint16_t type, const uint8_t* value, uint32_t length)
{
    OpenHeader& open = header();
    if (!open.file || !open.write || !open.file->tag()) return NS_E_INVALID_REQUEST;
    // A null value is accepted only together with length 0.
    if (!value && length) return E_INVALIDARG;
    TagLib::ASF::Tag* tag = open.file->tag();

    const DescriptionField field = descriptionField(name);
    // The field is set here, and the code below goes on to attributes of the same name.
    // GetAttribute falls back to those when the field is empty, so an old one would show again
    // after a text is cleared.
    if (field != NOT_DESCRIPTION) {
        if (type != TYPE_STRING) return E_INVALIDARG;
        const TagLib::String text = toTag(readUtf16(value, length));
        switch (field) {
        case TITLE: tag->setTitle(text); break;
        case AUTHOR: tag->setArtist(text); break;
        case COPYRIGHT: tag->setCopyright(text); break;
        case DESCRIPTION: tag->setComment(text); break;
        case RATING: tag->setRating(text); break;
        case NOT_DESCRIPTION: break;
        }
    }

    TagLib::ASF::Attribute attribute;
    if (!makeAttribute(name, type, value, length, attribute)) return E_INVALIDARG;
    const TagLib::String key = toTag(name);
    const TagLib::ASF::AttributeListMap& map = tag->attributeListMap();
    const auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty()) {
        // A description field needs no attribute of its own, so none is added for it.
        if (field == NOT_DESCRIPTION) tag->addAttribute(key, attribute);
        return S_OK;
    }
    // Every value of the name changes, each keeping its language and stream.
    TagLib::ASF::AttributeList changed;
    for (const TagLib::ASF::Attribute& old : it->second) {
        TagLib::ASF::Attribute replacement = attribute;
        replacement.setLanguage(old.language());
        replacement.setStream(old.stream());
        changed.append(replacement);
    }
    // The list is built apart and handed over whole, because the iterator above points into the
    // list that is replaced here.
    tag->setAttribute(key, changed);
    return S_OK;
}

std::vector<uint8_t> CWMHeaderQuery::packPicture(const std::wstring& mimeType, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.push_back(3);
    putLE(out, data.size(), 4);
    putUtf16(out, mimeType);
    // The empty description still takes its null unit, two bytes, which readers of the layout
    // expect before the data.
    putUtf16(out, std::wstring());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool CWMHeaderQuery::readPicture(const std::vector<uint8_t>& value, std::wstring& mimeType, uint32_t& dataLength)
{
    // Five bytes are the picture type and the four-byte data length. When they are missing, the
    // outputs stay as they were.
    if (value.size() < 5) return false;
    // The length is the one the value states, not compared with the bytes present, so it holds for
    // a cut value too. A caller that uses it as an offset must check it first, as makeAttribute
    // does.
    dataLength = static_cast<uint32_t>(getLE(value.data() + 1, 4));
    std::size_t consumed = 0;
    mimeType = readUtf16(value.data() + 5, value.size() - 5, &consumed);
    return true;
}

// Takes the picture from the tag itself and not through GetAttribute, whose limit would cut it.
// The result is filled only after the last check, so a failure leaves the caller's picture
// unchanged.
HRESULT CWMHeaderQuery::GetPicture(Picture& picture)
{
    OpenHeader& open = header();
    if (!open.file) return NS_E_INVALID_REQUEST;
    TagLib::ASF::Tag* tag = open.file->tag();
    if (!tag) return E_FAIL;
    const TagLib::ASF::AttributeListMap& map = tag->attributeListMap();
    const auto it = map.find("WM/Picture");
    if (it == map.end() || it->second.isEmpty()) return E_FAIL;
    const TagLib::ASF::Attribute* chosen = &it->second.front();
    for (const TagLib::ASF::Attribute& attribute : it->second)
        if (attribute.stream() == 0) {
            chosen = &attribute;
            break;
        }
    // The name alone does not prove a picture: the attribute must be binary and its bytes must
    // parse as one.
    if (chosen->type() != TagLib::ASF::Attribute::BytesType) return E_FAIL;
    const TagLib::ASF::Picture value = chosen->toPicture();
    if (!value.isValid()) return E_FAIL;
    picture.mimeType = fromTag(value.mimeType());
    picture.type = static_cast<uint8_t>(value.type());
    picture.description = fromTag(value.description());
    const TagLib::ByteVector bytes = value.picture();
    picture.data.assign(bytes.begin(), bytes.end());
    return S_OK;
}

HRESULT CWMHeaderQuery::SetPicture(const Picture& picture)
{
    OpenHeader& open = header();
    if (!open.file || !open.write || !open.file->tag()) return NS_E_INVALID_REQUEST;
    TagLib::ASF::Picture value;
    value.setMimeType(toTag(picture.mimeType));
    value.setType(static_cast<TagLib::ASF::Picture::Type>(picture.type));
    value.setDescription(toTag(picture.description));
    // TagLib copies the bytes, so the caller's picture need not live until Close.
    value.setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(picture.data.data()),
                                        static_cast<unsigned int>(picture.data.size())));
    // Replaces the whole list of the name with this one value, whatever streams the old ones
    // belonged to.
    open.file->tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(value));
    return S_OK;
}
