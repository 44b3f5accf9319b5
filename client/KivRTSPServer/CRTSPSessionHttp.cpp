// The HTTP download answers of CRTSPSession: a GET or HEAD binds a fed stream
// by name or else a file registered for HTTP, resolves the byte range and
// answers 200 or 206 before the download session sends the bytes.
#include "kiv/rtsp/CRTSPSession.h"

#include "kiv/filehandoff/ConnectionKey.h"
#include "kiv/filehandoff/FileHandOffTable.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CSessionNotifier.h"
#include "kiv/rtsp/HttpDownloadHead.h"

#include <cstdio>
#include <cstring>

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
    char type[40] = {};
    uint64_t length = 0;
    if (direct) {
        length = m_packets->fileLength();
        m_packets->GetContentType(type);
    } else {
        length = m_receiver ? m_receiver->GetFileLength() : 0;
        std::snprintf(type, sizeof type, "%s", r.contentType());
    }
    const HttpDownloadHead plan =
        HttpDownloadHead::plan(r, direct, length, type, direct ? m_packets->filePath() : std::string());
    if (plan.kind == HttpDownloadHead::kUnsatisfiable) {
        sendAnswer(answer, "%s", plan.text.c_str());
        m_quit = true;
        return;
    }
    const bool close = plan.close;
    if (plan.kind == HttpDownloadHead::kPartial) {
        m_packets->SetStreamPointer(plan.length, static_cast<uint64_t>(plan.start), 0, 0);
        m_http.Initialize(this, m_socket, m_lock, m_packets, r.quirks(), r.url(), plan.start, plan.end, plan.length,
                          close);
        const uint64_t count = plan.bodyBytes(false);
        const int headLength = formatAnswer("%s", plan.text.c_str());
        const auto slot = direct ? offerFilePart(answer, static_cast<uint64_t>(plan.start), count, headLength) : nullptr;
        const int head = sendFormatted(answer, headLength);
        startDownload(direct, head > 0, slot, count);
        return;
    }
    m_packets->SetStreamPointer(plan.length, 0, 0, 0);
    m_http.Initialize(this, m_socket, m_lock, m_packets, r.quirks(), r.url(), -1, -1, plan.length, close);
    const int headLength = formatAnswer("%s", plan.text.c_str());
    const auto slot = direct && !head ? offerFilePart(answer, 0, plan.length, headLength) : nullptr;
    const int sent = sendFormatted(answer, headLength);
    if (!head)
        startDownload(direct, sent > 0, slot, plan.length);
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
