/*
 * Answers a single GET or HEAD for a file without a session, by giving the caller a response head
 * and, when there is a body, an open file with offset and count. False leaves the request to the
 * session, which also serves names that a running encoder stream holds.
 */
#include "kiv/rtsp/CDirectFileAnswerer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/rtsp/HttpDownloadHead.h"

#include <cstring>
#include <string>

// The request must be NUL-terminated, since strlen has to agree with length; a NUL inside it makes
// the two differ and is refused.
bool CDirectFileAnswerer::answerFileRequest(const char* request, std::size_t length,
                                            kiv::filehandoff::FileAnswer& answer)
{
    // One request, whole and alone: what follows a head (a body, a next
    // request) is the session's to cut.
    if (length < 4 || std::strlen(request) != length || std::strcmp(request + length - 4, "\r\n\r\n") != 0 ||
        std::strstr(request, "\r\n\r\n") != request + length - 4 || strcasestr(request, "x-rtsp-tunnelled"))
        return false;
    CRTSPReq r(0, INVALID_SOCKET);
    r.Parse(request, static_cast<int>(length));
    if (r.kind() != kReqHttpGet && r.kind() != kReqHttpHead)
        return false;
    const char* name = r.url()[0] == '/' ? r.url() + 1 : r.url();
    // A fed stream of that name goes first, as in the session.
    if (CEncRecManager* receivers = m_server.encRecManager()) {
        std::string path = name;
        CEncReceiver* receiver = nullptr;
        // One pass keeps the lookup from sleeping between tries. It gets a copy of the name
        // because GetEncReceiver may cut the text it is given.
        if (receivers->GetEncReceiver(path, &receiver, 1) > 0 && receiver)
            return false;
    }
    CPacketStream file;
    if (m_server.GetDirectFileStream(utf8ToWide(name), &file) != 0) {
        answer.head = HttpDownloadHead::notFound();
        answer.close = true;
        return true;
    }
    char type[40] = {};
    file.GetContentType(type);
    const bool head = r.kind() == kReqHttpHead;
    const HttpDownloadHead plan = HttpDownloadHead::plan(r, true, file.fileLength(), type, file.filePath());
    const uint64_t count = plan.bodyBytes(head);
    if (count > 0) {
        // releaseFile takes the descriptor out of the local stream, so it stays open for the
        // answer when that stream is destroyed on return.
        answer.part.file = file.releaseFile();
        if (answer.part.file < 0)
            return false;
        answer.part.offset = plan.kind == HttpDownloadHead::kPartial ? static_cast<uint64_t>(plan.start) : 0;
        answer.part.count = count;
    }
    answer.head = plan.text;
    answer.close = plan.endsConnection(head);
    return true;
}
