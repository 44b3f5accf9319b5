/*
 * Decides whether a feed datagram is taken, by asking the platform which user owns the socket it
 * came from. The last admitted and the last refused sender are remembered, so repeats within
 * m_recheckMs cost no lookup; after that lookUp() asks again and overwrites one of the two.
 */
#include "kiv/rtsp/FeedSenderCheck.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/platform/TcpPeer.h"
#include "kiv/platform/Tick.h"

#include <arpa/inet.h>

bool FeedSenderCheck::admits(const sockaddr_in& source)
{
    const uint32_t now = kiv::platform::GetTickCount();
    if (m_admitted.is(source) && now - m_admitted.lookedAt < m_recheckMs)
        return true;
    if (m_refused.is(source) && now - m_refused.lookedAt < m_recheckMs)
        return false;
    return lookUp(source, m_admitted.is(source));
}

bool FeedSenderCheck::lookUp(const sockaddr_in& source, bool wasAdmitted)
{
    const kiv::platform::TcpPeer sender = kiv::platform::datagramSenderOf(source);
    // An owner that cannot be found is enough to keep a sender already admitted, but not to let a
    // new one in.
    const bool ours = sender.kind == kiv::platform::TcpPeerKind::SameUser ||
                      (wasAdmitted && sender.kind == kiv::platform::TcpPeerKind::Unknown);
    Sender& kept = ours ? m_admitted : m_refused;
    kept.known = true;
    kept.address = source.sin_addr.s_addr;
    kept.port = source.sin_port;
    kept.lookedAt = kiv::platform::GetTickCount();
    if (ours)
        return true;
    // Without this, a later Unknown answer would let the refused sender back in as one already
    // admitted.
    if (wasAdmitted)
        m_admitted.known = false;
    static LogThrottle throttle(60000);
    if (throttle.due()) {
        if (sender.kind == kiv::platform::TcpPeerKind::OtherUser)
            logWarn(L"CEncReceiver: feed datagram from %hs dropped: its socket belongs to uid %u, not to this user",
                    sender.address.c_str(), sender.uid);
        else
            logWarn(L"CEncReceiver: feed datagram from %hs dropped: its socket's owner cannot be found",
                    sender.address.c_str());
    }
    return false;
}
