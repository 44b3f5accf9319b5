// libupnp 1.8.4's miniserver takes every connection of its server in on its
// one thread: it accepts it and hands it to its request pool as a job, which
// a worker then reads and answers. Three things of its own there lose or
// starve players under load:
// - its listener's backlog is 128, so a burst of players waits out TCP's
//   retries of their connects;
// - its pool takes at most 100 waiting jobs, and a connection beyond those
//   is closed without a word;
// - every connection is queued, however many of one peer address are still
//   sending their request head, and a worker gives each one's head a while
//   to arrive, so one peer that keeps opening slow ones fills the queue with
//   them and every other peer's request waits behind them.
// libKivUpnp.so links the static archive with listen, accept and
// ThreadPoolAdd wrapped (-Wl,--wrap); only the miniserver calls the first
// two. The backlog is the system's most; the pool's queue is raised (by
// UpnpStack) to kUpnpMostQueuedConnections; and the door counts, per peer
// address, the connections taken in whose request head has not yet arrived
// (queued or read by a worker), at most PeerRequestLimit's 16. A further one
// is still queued, since a burst of players may not have sent their requests
// when they are taken in, but marked: its worker reads only what is already
// there and answers 503 with Retry-After when that is no whole head, at the
// cost of a moment instead of a wait. A request already whole in its socket
// when it is taken in is never marked. A connection that the pool still
// refuses is answered 503 before the miniserver closes it.
//
// libupnp waits on its sockets with select(), which can name no descriptor
// from FD_SETSIZE on (a checked FD_SET aborts the process): a connection
// that arrives on such a descriptor, when the process holds that many, is
// answered 503 and closed before libupnp sees it.
//
// Relied upon (1.8.4): that the miniserver's accept and the ThreadPoolAdd of
// its job for that connection follow each other on its thread, and that the
// job goes to gMiniServerThreadPool.

#include "UpnpFrontDoor.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

using kiv::foundation::PeerRequestLimit;

extern "C" {
extern unsigned char gMiniServerThreadPool[];
int __real_listen(int fd, int backlog);
int __real_accept(int fd, sockaddr* address, socklen_t* length);
int __real_ThreadPoolAdd(void* pool, void* job, int* jobId);
}

namespace {

/// The connection the miniserver's thread accepted last, until its job is queued.
thread_local int t_accepted = -1;

std::mutex g_lock;
std::map<int, PeerRequestLimit::Ticket> g_admitted; // by socket, until a worker takes it

PeerRequestLimit& doorPeers()
{
    // Never destroyed: libupnp's threads may still run at the process's exit.
    static auto* const limit = new PeerRequestLimit(PeerRequestLimit::kMostPendingPerPeer, L"UPnP web server");
    return *limit;
}

void warnRefused(const wchar_t* why)
{
    static LogThrottle throttle(60000);
    if (throttle.due())
        logWarn(L"UPnP web server: %ls; connections are answered 503 (said once a minute)", why);
}

/// Answers a connection the stack cannot take and closes it.
void refuse(int socket)
{
    PeerRequestLimit::answerBusy(socket);
    ::close(socket);
}

} // namespace

extern "C" int __wrap_listen(int fd, int backlog)
{
    return __real_listen(fd, std::max(backlog, SOMAXCONN));
}

extern "C" int __wrap_accept(int fd, sockaddr* address, socklen_t* length)
{
    t_accepted = -1;
    const int socket = __real_accept(fd, address, length);
    if (socket < 0)
        return socket;
    // As the listener: a started program keeps none of its connections.
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    if (socket >= FD_SETSIZE) {
        warnRefused(L"the process holds too many descriptors for the stack's select()");
        refuse(socket);
        errno = ECONNABORTED; // the miniserver goes back to its wait, and accepts the next one
        return -1;
    }
    PeerRequestLimit::Ticket admitted = doorPeers().admit(socket); // not admitted: marked
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_admitted[socket] = std::move(admitted);
    }
    t_accepted = socket;
    return socket;
}

extern "C" int __wrap_ThreadPoolAdd(void* pool, void* job, int* jobId)
{
    const int socket = std::exchange(t_accepted, -1);
    const int rc = __real_ThreadPoolAdd(pool, job, jobId);
    if (rc != 0 && socket >= 0 && pool == static_cast<void*>(&gMiniServerThreadPool)) {
        warnRefused(L"its request queue is full");
        PeerRequestLimit::answerBusy(socket); // the miniserver closes it
        PeerRequestLimit::Ticket gone;
        UpnpFrontDoorTake(socket, gone);
    }
    return rc;
}

bool UpnpFrontDoorTake(int socket, PeerRequestLimit::Ticket& ticket)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const auto found = g_admitted.find(socket);
    if (found == g_admitted.end())
        return false;
    ticket = std::move(found->second);
    g_admitted.erase(found);
    return true;
}

void UpnpFrontDoorClear()
{
    std::map<int, PeerRequestLimit::Ticket> gone;
    std::lock_guard<std::mutex> hold(g_lock);
    gone.swap(g_admitted);
}
