// The HTTP download answers of CRTSPSession: a GET or HEAD binds a fed stream
// by name or else a file registered for HTTP, resolves the byte range and
// answers 200 or 206 before the download session sends the bytes.
#include "kiv/rtsp/CRTSPSession.h"

#include "kiv/dms/ProtocolInfo.h"
#include "kiv/filehandoff/ConnectionKey.h"
#include "kiv/filehandoff/FileHandOffTable.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CSessionNotifier.h"
#include "kiv/rtsp/ServerClock.h"

#include <cstdio>
#include <cstring>

namespace {
/// What a server announces for a stream whose length is not known.
constexpr uint64_t kUnknownLength = 1073741824;

const char* const kPartialHead = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %lld-%lld/%lld\r\n"
                                 "Content-Length: %lld\r\nContent-Type: %.24s\r\nPragma: no-cache\r\n"
                                 "cache-control: no-store\r\nCache-Control: no-cache, must-revalidate\r\n"
                                 "Date: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
const char* const kPartialHeadConnection =
    "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %lld-%lld/%lld\r\nContent-Length: %lld\r\n"
    "Content-Type: %.24s\r\nPragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, "
    "must-revalidate\r\nConnection: %s\r\nDate: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
const char* const kFlvHead = "HTTP/1.1 200 OK\r\nConnection: close\r\nLast-Modified: %.80s\r\nContent-Length: %lld\r\n"
                             "Content-Type: %.24s\r\nDate: %.80s\r\nCache-Control: no-cache, private\r\n"
                             "Pragma: No-Cache\r\nExpires: -1\r\nServer: Trellan\r\n\r\n";
const char* const kFullHeadConnection =
    "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: %lld\r\nContent-Type: %.24s\r\nConnection: %s\r\n"
    "Pragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, must-revalidate\r\nDate: %.80s\r\n"
    "Server: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
// A DLNA player reads the transfer mode of every answer, whether or not it
// sent a Connection header.
const char* const kFullHead = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: %lld\r\nContent-Type: %.24s\r\n"
                              "Pragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, "
                              "must-revalidate\r\nDate: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
const char* const kUnsatisfiable = "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */%lld\r\n"
                                   "Content-Length: 0\r\nDate: %.80s\r\nServer: Trellan\r\n\r\n";

bool has(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

/// The DLNA features line of a file sent as it is: those its listing
/// announces, from the same file.
std::string featuresLine(const std::string& path, const char* contentType)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const DlnaMediaType kind = std::strncmp(contentType, "audio/", 6) == 0 ? DlnaAudio : DlnaVideo;
    const ProtocolInfo info = getFileProtocolInfo(kind, utf8ToWide(extension), 0, path);
    return "contentFeatures.dlna.org: " + info.features() + "\r\n";
}
} // namespace

void CRTSPSession::handleHttp(SOCKET answer, const CRTSPReq& r, bool head)
{
    m_transportKind = kTransportHttp;
    const char* name = r.url()[0] == '/' ? r.url() + 1 : r.url();
    bool direct = false;
    if (RegisterStream(name) != 0) {
        if (!m_filePackets)
            m_filePackets = std::make_shared<CPacketStream>();
        if (!m_notifier || m_notifier->GetDirectFileStream(utf8ToWide(name), m_filePackets.get()) != 0) {
            SendHttpNotFound(answer);
            m_quit = true;
            return;
        }
        m_receiver = nullptr;
        m_packets = m_filePackets;
        direct = true;
    }
    if (!m_packets)
        return;
    const char* agent = r.userAgent();
    int64_t start = r.byteRangeStart();
    int64_t end = r.byteRangeEnd();
    int64_t suffix = r.byteRangeSuffix();
    if (!direct && ((has(r.url(), ".mp3") && (has(agent, "AVOS/1.1") || has(agent, "PLAYSTATION"))) ||
                    has(agent, "VLC media player") || has(agent, "Mediabolic")))
        start = end = suffix = -1;
    char type[40] = {};
    uint64_t length = 0;
    if (direct) {
        length = m_packets->fileLength();
        m_packets->GetContentType(type);
    } else {
        length = m_receiver ? m_receiver->GetFileLength() : 0;
        std::snprintf(type, sizeof type, "%s", r.contentType());
    }
    if (length == 0)
        length = kUnknownLength;
    const std::string features = direct && r.wantsContentFeatures() ? featuresLine(m_packets->filePath(), type) : "";
    const auto total = static_cast<int64_t>(length);
    // "-n" asks for the last n bytes.
    if (suffix >= 0) {
        start = suffix == 0 ? total : (suffix >= total ? 0 : total - suffix);
        end = total - 1;
    }
    const char* connection = r.connection();
    const bool close = std::strcmp(connection, "close") == 0;
    // A file's length is known, so any range of it is answered as one:
    // players that ask "bytes=0-" to learn whether they can seek expect the
    // 206 and its Content-Range. A live stream keeps the full answer for a
    // range from its start, as its length is only an estimate.
    const bool partial = start > 0 || (start == 0 && (end > 0 || direct));
    char now[kiv::rtsp::kDateTextChars + 1];
    kiv::rtsp::formatGmtDate(now, sizeof now, 0);
    if (partial) {
        if (end < 0 || end >= total)
            end = total - 1;
        if (start >= total || end < start) {
            // Nothing of the resource lies in the range.
            sendAnswer(answer, kUnsatisfiable, static_cast<long long>(total), now);
            m_quit = true;
            return;
        }
        m_packets->SetStreamPointer(length, static_cast<uint64_t>(start), 0, 0);
        m_http.Initialize(this, m_socket, m_lock, m_packets, agent, r.url(), start, end, length, close);
        const long long count = end - start + 1;
        const int headLength = connection[0]
                               ? formatAnswer(kPartialHeadConnection, static_cast<long long>(start),
                                              static_cast<long long>(end), static_cast<long long>(total), count, type,
                                              connection, now, features.c_str())
                               : formatAnswer(kPartialHead, static_cast<long long>(start), static_cast<long long>(end),
                                              static_cast<long long>(total), count, type, now, features.c_str());
        const auto slot =
            direct ? offerFilePart(answer, static_cast<uint64_t>(start), static_cast<uint64_t>(count), headLength) : nullptr;
        const int head = sendFormatted(answer, headLength);
        startDownload(direct, head > 0, slot, static_cast<uint64_t>(count));
        return;
    }
    m_packets->SetStreamPointer(length, 0, 0, 0);
    m_http.Initialize(this, m_socket, m_lock, m_packets, agent, r.url(), -1, -1, length, close);
    int headLength;
    if (r.clientKind() == 2)
        headLength = formatAnswer(kFlvHead, now, static_cast<long long>(total), "video/flv", now);
    else if (connection[0])
        headLength = formatAnswer(kFullHeadConnection, static_cast<long long>(total), type, connection, now,
                              features.c_str());
    else
        headLength = formatAnswer(kFullHead, static_cast<long long>(total), type, now, features.c_str());
    const auto slot = direct && !head ? offerFilePart(answer, 0, length, headLength) : nullptr;
    const int sent = sendFormatted(answer, headLength);
    if (!head)
        startDownload(direct, sent > 0, slot, length);
}

std::shared_ptr<kiv::filehandoff::FileHandOffSlot> CRTSPSession::offerFilePart(SOCKET answer, uint64_t offset,
                                                                               uint64_t count, int headLength)
{
    using kiv::filehandoff::FileHandOffTable;
    if (headLength <= 0 || count == 0 || answer != m_socket || !m_wireCounted || handOffWaitMs.load() <= 0 ||
        FileHandOffTable::instance().empty())
        return nullptr;
    kiv::filehandoff::ConnectionKey key;
    if (!kiv::filehandoff::ConnectionKey::ofAcceptedSocket(m_socket, key))
        return nullptr;
    std::shared_ptr<kiv::filehandoff::FileHandOffSlot> slot = FileHandOffTable::instance().find(key);
    if (!slot)
        return nullptr;
    // The relay gets this server's own open file and the bytes this answer
    // chose, never a name or a path.
    kiv::filehandoff::FilePart part;
    part.file = m_packets->duplicateFile();
    part.offset = offset;
    part.count = count;
    part.wireOffset = m_wireBytes + static_cast<uint64_t>(headLength);
    if (part.file < 0 || !slot->park(part))
        return nullptr;
    return slot;
}

void CRTSPSession::startDownload(bool file, bool headSent,
                                 const std::shared_ptr<kiv::filehandoff::FileHandOffSlot>& slot, uint64_t count)
{
    // Nothing more goes out on the connection before the relay took the
    // part: it must come right after the head.
    if (slot && slot->waitTaken(headSent ? handOffWaitMs.load() : 0)) {
        logDebug(L"CRTSPSession %hs: %llu bytes of the file go from the relay", m_sessionId,
                 static_cast<unsigned long long>(count));
        m_http.SentByRelay(count);
        m_http.Start();
        return;
    }
    // A file's first bytes leave with its head, from this thread, while the
    // sender starts: a short range is then not held up by the new thread's
    // start and its wait for the lock this thread holds.
    if (file && headSent)
        m_http.SendFileAhead(CHTTPSession::kFileSocketBuffer);
    m_http.Start();
}
