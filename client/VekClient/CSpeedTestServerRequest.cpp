#include "kiv/vekclient/CSpeedTestServerRequest.h"

#include "kiv/vekclient/CHPTimer.h"
#include "kiv/vekclient/LinkPackets.h"
#include "kiv/vekclient/ServiceLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"

namespace kiv::vekclient {

CSpeedTestServerRequest::CSpeedTestServerRequest(ServiceLink& link, const std::wstring& login_, CMySocket* socket_,
                                                 int32_t id, int32_t byteCount_, uint32_t arrival)
    : IServerRequest(link, login_, socket_, id, arrival), byteCount(byteCount_)
{
}

int CSpeedTestServerRequest::testSize(int32_t byteCount)
{
    if (byteCount <= 0)
        return 0;
    const int32_t limited = byteCount > ServiceLink::kMaxSpeedTestBytes ? ServiceLink::kMaxSpeedTestBytes : byteCount;
    return limited & ~3;
}

bool CSpeedTestServerRequest::writeAll(CMySocket& socket, const std::vector<uint32_t>& data,
                                       const std::wstring& login)
{
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const int total = static_cast<int>(data.size() * 4);
    int sent = 0;
    while (sent < total) {
        const int offered = total - sent;
        const int accepted = socket.write(bytes + sent, offered, 0);
        if (accepted < 0)
            return false;
        if (accepted != offered) {
            if (login.empty())
                logWarn(L"sent != toSend !!! %d/%d", accepted, offered);
            else
                logWarn(L"%ls - sent != toSend !!! %d/%d", login.c_str(), accepted, offered);
        }
        if (accepted == 0)
            return false;
        sent += accepted;
    }
    return true;
}

int CSpeedTestServerRequest::run()
{
    const int size = testSize(byteCount);
    std::vector<uint32_t> data(static_cast<std::size_t>(size / 4));
    for (auto& word : data)
        word = m_link.draw();
    logDebug(L"%ls - Starting speed test %d: sending %d bytes", login.c_str(), requestId, size);
    CHPTimer timer;
    timer.start();
    runTime = 0;
    PScopedLock guard(lock);
    if (!socket)
        return 1;
    PScopedLock writeGuard(socket->writeLock);
    if (!writeInt32(*socket, kPacketServerSpeedTest) || !writeInt32(*socket, requestId) ||
        !writeInt32(*socket, size) || socket->flush() < 0)
        return 1;
    if (!writeAll(*socket, data, login) || socket->flush() < 0)
        return 1;
    const int ms = timer.elapsedMilliseconds();
    const int32_t kbps = ms < 1 ? -1 : static_cast<int32_t>(static_cast<int64_t>(size) * 8 / ms);
    m_link.speedResult = kbps;
    if (!writeInt32(*socket, kbps) || socket->flush() < 0)
        return 1;
    logDebug(L"%ls - %d: SpeedTest result: sent %d bytes in %ldms i.e at %dkbps", login.c_str(), requestId, size,
             static_cast<long>(ms), kbps);
    return 0;
}

} // namespace kiv::vekclient
