// The relay's answers to the downloads of a file sent from disk when the
// file server (the RTSP server) runs in this process: the relay asks it for
// the answer to the player's request and sends the head and the file part
// itself, on the player's connection and on this thread, instead of sending
// the request over a loopback connection and relaying the answer from
// another thread. The checks of the request, the answers, their heads and
// the relay's statistics are those of the loopback road.
#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/streamerproxy/RelayBuffer.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/filehandoff/FileAnswerDesk.h"
#include "kiv/foundation/CBBLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace kiv::streamerproxy {

namespace {
/// A part up to this size goes out with TCP_NODELAY from its first byte (as
/// the handed-over parts' last piece does).
constexpr uint64_t kShortPart = 4u << 20;
} // namespace

std::atomic<bool> StreamProxy::answerFilesOnConnection{true};

bool StreamProxy::AnswersFilesHere()
{
    return answerFilesOnConnection && fileAnswersUnseen() && encoderIsLocal() &&
           kiv::filehandoff::FileAnswerDesk::instance().serves(m_encoderPort);
}

StreamProxy::FileAnswers StreamProxy::AnswerFileRequests()
{
    const int client = PlainClientSocket();
    bool first = true;
    for (;;) {
        kiv::filehandoff::FileAnswer answer;
        if (!kiv::filehandoff::FileAnswerDesk::instance().answer(m_requestBuffer.data(),
                                                                 static_cast<std::size_t>(m_requestLength), answer)) {
            if (first)
                return FileAnswers::kDeclined;
            // Another kind of request on the same connection (what the
            // server would cut off it otherwise): the connection ends.
            logInfo(L"%d: a request the file server does not answer on the connection, closing", client);
            break;
        }
        if (first)
            BeginOutgoing(false);
        const bool sent = SendFileAnswer(client, answer, first);
        if (first) {
            // Made once the first answer went: its start is not held up by it.
            m_stats->startStatsThread(false);
            first = false;
        }
        if (!sent)
            break;
        if (IsCopyOfAnotherConnection()) {
            logError(L"Only one connection per user is allowed!!!");
            break;
        }
        if (answer.close || stopping() || !ReceiveNextFileRequest(client))
            break;
    }
    EndOutgoing(false);
    return FileAnswers::kEnded;
}

bool StreamProxy::SendFileAnswer(int client, kiv::filehandoff::FileAnswer& answer, bool first)
{
    const bool part = answer.part.file >= 0;
    auto dropPart = [&answer] {
        if (answer.part.file >= 0)
            ::close(answer.part.file);
        answer.part.file = -1;
    };
    if (first) {
        // The first head is looked at as the server's answer on the
        // loopback road is.
        const int length = static_cast<int>(std::min<std::size_t>(answer.head.size(),
                                                                  static_cast<std::size_t>(m_answerCapacity - 1)));
        std::memcpy(m_answerBuffer.data(), answer.head.data(), static_cast<std::size_t>(length));
        m_answerLength = length;
        m_answerBuffer[static_cast<std::size_t>(length)] = '\0';
        if (!LookAtAnswerHead()) {
            dropPart();
            return false;
        }
    }
    // The head waits for the file's first bytes and leaves with them.
    if (part && answer.part.count <= kShortPart)
        SetClientNoDelay(client);
    const char* head = answer.head.data();
    std::size_t left = answer.head.size();
    while (left > 0) {
        const long n = ::send(client, head, left, MSG_NOSIGNAL | (part ? MSG_MORE : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            logDebug(L"%d: failed to send data to device %d", client, errno);
            dropPart();
            Close();
            return false;
        }
        head += n;
        left -= static_cast<std::size_t>(n);
    }
    countSent(static_cast<long>(answer.head.size()));
    if (!part)
        return true;
    const kiv::filehandoff::FilePart sending = answer.part;
    answer.part.file = -1;
    return SendFilePart(client, sending, [this](long chunk) { countSent(chunk); });
}

bool StreamProxy::ReceiveNextFileRequest(int client)
{
    char* buffer = m_requestBuffer.data();
    const int most = m_requestCapacity - 1;
    int length = 0;
    for (;;) {
        const long got = ::recv(client, buffer + length, static_cast<std::size_t>(most - length), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                logDebug(L"%d: device socket closed", client);
            else
                logDebug(L"%d: failed to recv data from device: %d", client, errno);
            m_requestLength = 0;
            Close();
            return false;
        }
        length += static_cast<int>(got);
        buffer[length] = '\0';
        m_requestLength = length;
        if (RelayBuffer::find(buffer, length, "\r\n\r\n") >= 0)
            return true;
        if (length >= most) {
            logWarn(L"%d: a request head longer than %d bytes, closing", client, most);
            Close();
            return false;
        }
    }
}

} // namespace kiv::streamerproxy
