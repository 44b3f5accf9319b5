/*
 * Describes one medium: its URL, what can be found out from that URL, and free metadata. Setting a
 * URL runs processUrl, which looks at the local file or sends a blocking HEAD request through
 * performHeadRequest, and so can overwrite fields set earlier. Metadata sits in a map whose keys
 * are folded in the same way on writing and reading. The text pointers handed out reach into the
 * members and hold only until that member changes.
 */
#include "kiv/streamer/MediumDescriptionInternal.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/streamer/CapabilityMatch.h"
#include "kiv/streamer/MimeTypes.h"
#include "kiv/streamer/NetworkRequestThread.h"

#include "TextRules.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <cstdlib>

namespace kiv::streamer {

namespace {

constexpr char kFileProtocol[] = "file://";
constexpr char kByteStreamProtocol[] = "bytestream://";
constexpr uint64_t kRequestDefaultDurationMs = 300000;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Metadata keys pass through the wide form, as the wide setters take them, so
// that a key with ill-formed UTF-8 is found under the key it was stored by.
std::string metadataKey(const std::string& key)
{
    return detail::lowerKey(kiv::platform::wideToUtf8(kiv::platform::utf8ToWide(key)));
}

// A local path's bytes as the file tools take them, losslessly.
CFileTools localFile(const std::string& path) { return CFileTools(kiv::platform::fileNameToWide(path)); }

// Content-Length as an unsigned 64-bit number; 0 when absent or not a number.
uint64_t contentLength(const QByteArray& header)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return 0;
    // A sign or an inner blank makes the header count as absent: "-1" and "12 34" give 0, while "
    // 1234 " gives 1234.
    for (char c : text)
        if (c < '0' || c > '9')
            return 0;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // The flag is false when the digits exceed 64 bits, and such a length becomes 0 as well.
    return ok ? static_cast<uint64_t>(value) : 0;
}

} // namespace

MediumDescriptionInternal::MediumDescriptionInternal(const char* url)
{
    if (url) {
        m_url = url;
        processUrl();
    }
}

MediumDescriptionInternal::MediumDescriptionInternal(const MediumDescription* source)
{
    if (!source)
        return;
    // The getters of the contract are not const; reading changes nothing.
    auto* from = const_cast<MediumDescription*>(source);
    // The URL goes first because processUrl derives protocol, extension, size and MIME type from
    // it, and the setters below then put the source's values over them. With an http or https URL
    // this line also waits for a HEAD request.
    setUrl(from->getUrl());
    setExtension(from->getExtension());
    setProtocol(from->getProtocol());
    setAuthor(from->getAuthor());
    setTitle(from->getTitle());
    setAlbum(from->getAlbum());
    setExtraText1(from->getExtraText1());
    setExtraText2(from->getExtraText2());
    setChannel(from->getChannel());
    setExtraNumber1(from->getExtraNumber1());
    setExtraNumber2(from->getExtraNumber2());
    // A derived bitrate becomes the copy's explicit one.
    setBitrate(from->getBitrate());
    setSize(from->getSize());
    setDuration(from->getDuration());
    setExtraFlag(from->getExtraFlag());
    setSeekable(from->isSeekable());
    setLive(from->isLive());
    setWidth(from->getWidth());
    setHeight(from->getHeight());
    setMimeType(from->getMimeType());
    // The metadata map can be reached only in an object of this class; a source of another class
    // is copied without it.
    if (const auto* internal = dynamic_cast<const MediumDescriptionInternal*>(source))
        m_metadata = internal->m_metadata;
}

MediumDescriptionInternal::MediumDescriptionInternal(const RequestPairs& request)
{
    // Keys that fold to the same text share one entry, and the later pair wins.
    for (const auto& pair : request)
        m_metadata[metadataKey(pair.first)] = pair.second;
    auto text = [this](const char* key) { return detail::textOf(getValue(key)); };
    m_url = text("path");
    m_author = text("author");
    m_title = text("title");
    m_album = text("album");
    m_channel = text("channel");
    m_mimeType = text("MimeType");
    const std::string duration = text("duration");
    // A request without a duration counts as 300000 ms, five minutes. A text that does not start
    // with a number, such as "abc", gives 0.
    m_duration = duration.empty() ? kRequestDefaultDurationMs : std::strtoull(duration.c_str(), nullptr, 10);
    // Comes last because it needs m_url and may put the server's MIME type in place of the
    // requested one.
    processUrl();
}

MediumDescriptionInternal::~MediumDescriptionInternal() = default;

// Works out protocol and extension afresh, so a caller with values of its own must set them after
// the URL.
void MediumDescriptionInternal::setUrl(const char* url)
{
    m_url = detail::textOf(url);
    processUrl();
}

const char* MediumDescriptionInternal::getUrl() { return m_url.c_str(); }
uint64_t MediumDescriptionInternal::getDuration() { return m_duration; }
void MediumDescriptionInternal::setDuration(uint64_t ms) { m_duration = ms; }
uint64_t MediumDescriptionInternal::getSize() { return m_size; }
void MediumDescriptionInternal::setSize(uint64_t bytes) { m_size = bytes; }

// A bitrate of 0 means that none was set, and it is then derived as bytes per whole second:
// 5000000 bytes over 200500 ms give 5000000 / 200 = 25000.
uint64_t MediumDescriptionInternal::getBitrate()
{
    if (m_bitrate != 0)
        return m_bitrate;
    // Below 1000 ms the number of whole seconds would be 0 and the division would fail; exactly
    // 1000 ms is answered with 0 too.
    if (m_duration <= 1000)
        return 0;
    return m_size / (m_duration / 1000);
}

void MediumDescriptionInternal::setBitrate(uint64_t bitrate) { m_bitrate = bitrate; }
void MediumDescriptionInternal::setSeekable(bool seekable) { m_seekable = seekable; }
bool MediumDescriptionInternal::isSeekable() { return m_seekable; }
void MediumDescriptionInternal::setLive(bool live) { m_live = live; }
bool MediumDescriptionInternal::isLive() { return m_live; }
void MediumDescriptionInternal::setExtraFlag(bool flag) { m_extraFlag = flag; }
bool MediumDescriptionInternal::getExtraFlag() { return m_extraFlag; }
const char* MediumDescriptionInternal::getExtension() { return m_extension.c_str(); }
const char* MediumDescriptionInternal::getProtocol() { return m_protocol.c_str(); }
const char* MediumDescriptionInternal::getMimeType() { return m_mimeType.c_str(); }
void MediumDescriptionInternal::setExtension(const char* extension) { m_extension = detail::textOf(extension); }
void MediumDescriptionInternal::setProtocol(const char* protocol) { m_protocol = detail::textOf(protocol); }
void MediumDescriptionInternal::setMimeType(const char* mimeType) { m_mimeType = detail::textOf(mimeType); }
void MediumDescriptionInternal::setAlbum(const char* album) { m_album = detail::textOf(album); }
const char* MediumDescriptionInternal::getAlbum() { return m_album.c_str(); }
void MediumDescriptionInternal::setTitle(const char* title) { m_title = detail::textOf(title); }
const char* MediumDescriptionInternal::getTitle() { return m_title.c_str(); }
void MediumDescriptionInternal::setAuthor(const char* author) { m_author = detail::textOf(author); }
const char* MediumDescriptionInternal::getAuthor() { return m_author.c_str(); }
void MediumDescriptionInternal::setExtraText2(const char* text) { m_extraText2 = detail::textOf(text); }
const char* MediumDescriptionInternal::getExtraText2() { return m_extraText2.c_str(); }
void MediumDescriptionInternal::setChannel(const char* channel) { m_channel = detail::textOf(channel); }
const char* MediumDescriptionInternal::getChannel() { return m_channel.c_str(); }
void MediumDescriptionInternal::setExtraText1(const char* text) { m_extraText1 = detail::textOf(text); }
const char* MediumDescriptionInternal::getExtraText1() { return m_extraText1.c_str(); }
int MediumDescriptionInternal::getExtraNumber1() { return m_extraNumber1; }
void MediumDescriptionInternal::setExtraNumber1(int value) { m_extraNumber1 = value; }
int MediumDescriptionInternal::getExtraNumber2() { return m_extraNumber2; }
void MediumDescriptionInternal::setExtraNumber2(int value) { m_extraNumber2 = value; }
int MediumDescriptionInternal::getWidth() { return m_width; }
void MediumDescriptionInternal::setWidth(int width) { m_width = width; }
int MediumDescriptionInternal::getHeight() { return m_height; }
void MediumDescriptionInternal::setHeight(int height) { m_height = height; }
// The description is its own metadata map, so the pointer lives exactly as long as this object and
// must not be deleted separately.
MapGeneric* MediumDescriptionInternal::getMetadata() { return this; }

void MediumDescriptionInternal::setMetadata(const char* key, const char* value)
{
    setMetadataW(kiv::platform::utf8ToWide(detail::textOf(key)), kiv::platform::utf8ToWide(detail::textOf(value)));
}

std::wstring MediumDescriptionInternal::getUrlW() { return kiv::platform::utf8ToWide(m_url); }

// Null stands for a null key or a missing entry, whereas an entry with an empty value gives an
// empty string. The pointer holds until the entry is overwritten or removed.
const char* MediumDescriptionInternal::getValue(const char* key)
{
    if (!key)
        return nullptr;
    const auto found = m_metadata.find(metadataKey(key));
    return found == m_metadata.end() ? nullptr : found->second.c_str();
}

void MediumDescriptionInternal::setMetadataW(const std::wstring& key, const std::wstring& value)
{
    m_metadata[detail::lowerKey(kiv::platform::wideToUtf8(key))] = kiv::platform::wideToUtf8(value);
}

void MediumDescriptionInternal::removeMetadataW(const std::wstring& key)
{
    m_metadata.erase(detail::lowerKey(kiv::platform::wideToUtf8(key)));
}

// Protocol and format must both match. A 0 from either side gives 0, a 2 needs 2 from both, and a
// mixed pair such as 2 and 1 gives 1.
int MediumDescriptionInternal::matchCapabilities(const std::list<std::wstring>& protocols,
                                                 const std::list<std::wstring>& formats)
{
    const int p = matchCapability(protocols, kiv::platform::utf8ToWide(m_protocol));
    if (p == 0)
        return 0;
    const int f = matchCapability(formats, kiv::platform::utf8ToWide(m_extension));
    if (f == 0)
        return 0;
    return p == 2 && f == 2 ? 2 : 1;
}

void MediumDescriptionInternal::processUrl()
{
    // Native paths: "file://" keeps the leading '/' of the path, and '/'
    // separates the parts of local paths and URLs alike.
    if (startsWith(m_url, kFileProtocol))
        m_url.erase(0, sizeof kFileProtocol - 1);
    const char separator = '/';
    if (!startsWith(m_url, kByteStreamProtocol)) {
        const CFileTools local = localFile(m_url);
        const std::size_t scheme = m_url.find("://");
        // The file system is asked before the scheme counts, so an existing file with "://" in its
        // path is still treated as local.
        if (!m_url.empty() && local.exists()) {
            m_protocol = kFileProtocol;
            m_size = local.getFileSize();
        } else if (scheme != std::string::npos && scheme >= 1) {
            m_protocol = m_url.substr(0, scheme + 3);
        } else {
            m_protocol = kFileProtocol;
        }
    } else {
        // The size comes from the path behind the prefix, while m_url keeps the prefix. sizeof
        // counts the closing zero byte, hence the minus one.
        m_size = localFile(m_url.substr(sizeof kByteStreamProtocol - 1)).getFileSize();
        m_protocol = kByteStreamProtocol;
    }

    m_extension.clear();
    const std::size_t dot = m_url.rfind('.');
    const std::size_t slash = m_url.rfind(separator);
    // The dot must stand behind the last slash, or "/v1.2/song" would get the extension "2/song".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        m_extension = m_url.substr(dot + 1);
        // Drops a query from the extension, so that "a.mp3?x=1" gives "mp3".
        const std::size_t question = m_extension.rfind('?');
        if (question != std::string::npos)
            m_extension.erase(question);
    }

    if (m_protocol != kFileProtocol && performHeadRequest()) {
        const std::string derived = extensionFromMimeType(m_mimeType);
        logDebug(L"MediumDescriptionInternal::processUrl - HEAD request performed %s %s %s", m_mimeType.c_str(),
                 derived.c_str(), m_extension.c_str());
        if (!derived.empty())
            m_extension = derived;
    }
}

// Needs m_protocol to be set already. The old MIME type is dropped even when no request is sent.
// On true, type and size are what the server gave, which may be an empty text and 0; on false the
// size is left as it was.
bool MediumDescriptionInternal::performHeadRequest()
{
    m_mimeType.clear();
    if (m_protocol != "http://" && m_protocol != "https://")
        return false;
    QNetworkRequest request(QUrl(QString::fromUtf8(m_url.data(), static_cast<int>(m_url.size()))));
    request.setRawHeader("User-Agent", "Mozilla/4.0");
    // The request thread follows redirects itself, each hop checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    NetworkRequestThread thread(request, kMaxRedirects);
    if (!thread.startAndWait(kHeadTimeoutMs) || !thread.getReply())
        return false;
    // The reply belongs to the thread's network manager and goes when the local thread object is
    // destroyed, so the headers are copied into members here.
    QNetworkReply* reply = thread.getReply();
    const QByteArray type = reply->rawHeader("Content-Type");
    m_mimeType.assign(type.constData(), static_cast<std::size_t>(type.size()));
    m_size = contentLength(reply->rawHeader("Content-Length"));
    return true;
}

} // namespace kiv::streamer
