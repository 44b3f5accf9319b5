/*
 * Gives the bus tests a real TCP stream to work on, and builds, compares and prints what travels
 * over it. An encoder writes into one end of a loopback pair while a thread drains the other into
 * a string; a decoder reads from one end while a thread feeds the other. Whoever takes a socket
 * out of the pair has to see to its closing, and the received bytes may be read only after the
 * thread is joined. Apart from that, datagrams are sent from sockets that are kept per sending
 * address for the life of the process.
 */
#include "BusTestSupport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

TcpPair::TcpPair()
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port was left at 0, so the kernel picks a free one and getsockname writes it into a,
    // where connect finds it. On failure both ends stay INVALID_SOCKET.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "no listening socket on 127.0.0.1: " << errno;
        if (listener >= 0) ::close(listener);
        return;
    }
    m_client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect first and accept afterwards, because the kernel completes the
    // connection in the backlog of the listener.
    if (connect(m_client, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) ADD_FAILURE() << "connect failed: " << errno;
    m_server = accept(listener, nullptr, nullptr);
    ::close(listener);
}

TcpPair::~TcpPair()
{
    if (m_client >= 0) ::close(m_client);
    if (m_server >= 0) ::close(m_server);
}

SOCKET TcpPair::takeClient()
{
    SOCKET s = m_client;
    // Keeps the destructor from closing a descriptor that now belongs to the caller.
    m_client = INVALID_SOCKET;
    return s;
}

SOCKET TcpPair::takeServer()
{
    SOCKET s = m_server;
    m_server = INVALID_SOCKET;
    return s;
}

std::string encodeWith(const std::function<bool(CBusSocket&)>& encoder, bool* ok)
{
    TcpPair pair;
    std::string received;
    SOCKET reader = pair.takeServer();
    // The reader drains concurrently: a large value does not fit the socket buffers.
    std::thread drain([&] {
        char buf[65536];
        for (;;) {
            long n = ::recv(reader, buf, sizeof(buf), 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
        ::close(reader);
    });
    bool result = false;
    {
        CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize);
        result = encoder(s);
        // Flushed even if the encoder failed, so a test can see which bytes went out before a
        // refusal.
        s.flush();
        // Ends the stream. The drain thread stops only at its end, so joining before this would
        // wait forever.
        s.close();
    }
    drain.join();
    if (ok) *ok = result;
    return received;
}

bool decodeWith(const std::string& bytes, const std::function<bool(CBusSocket&)>& decoder, bool keepOpen, int waitMs)
{
    TcpPair pair;
    SOCKET writer = pair.takeClient();
    std::thread feed([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // send may take only part of the bytes, hence the loop. A decoder that refuses early
            // can close its end while bytes are still coming; MSG_NOSIGNAL turns the resulting
            // SIGPIPE into an error that ends the loop.
            long n = ::send(writer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // The decoder then meets the end of the stream after the last byte. With keepOpen it meets
        // silence instead, and only its wait limit ends the read.
        if (!keepOpen) ::shutdown(writer, SHUT_WR);
    });
    bool result = false;
    {
        CBusSocket s(pair.takeServer(), CBusSocket::kBufferSize, waitMs);
        result = decoder(s);
    }
    feed.join();
    ::close(writer);
    return result;
}

std::string hexOf(const std::string& bytes)
{
    std::string out;
    // Two digits, a blank and the terminator. The blank also follows the last byte, so expected
    // texts end in one, as in "00 03 ".
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof(b), "%02x ", c);
        out += b;
    }
    return out;
}

bool sameValue(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) return false;
    if (a.vt & VT_ARRAY) {
        SAFEARRAY* x = a.parray;
        SAFEARRAY* y = b.parray;
        if (!x || !y) return x == y;
        if (x->cDims != y->cDims || x->cbElements != y->cbElements) return false;
        // A dimension with no elements makes the product 0, and then equal bounds are enough.
        std::size_t total = 1;
        for (USHORT i = 0; i < x->cDims; ++i) {
            if (x->rgsabound[i].cElements != y->rgsabound[i].cElements || x->rgsabound[i].lLbound != y->rgsabound[i].lLbound) return false;
            total *= x->rgsabound[i].cElements;
        }
        const VARTYPE element = a.vt & VT_TYPEMASK;
        for (std::size_t i = 0; i < total; ++i) {
            if (element == VT_VARIANT) {
                if (!sameValue(static_cast<VARIANT*>(x->pvData)[i], static_cast<VARIANT*>(y->pvData)[i])) return false;
            } else if (element == VT_BSTR) {
                BSTR p = static_cast<BSTR*>(x->pvData)[i], q = static_cast<BSTR*>(y->pvData)[i];
                // SysStringLen gives 0 for null, so a null text and an empty one count as equal.
                // Tests that care about the difference look at the pointer.
                if (std::wstring(p ? p : L"", SysStringLen(p)) != std::wstring(q ? q : L"", SysStringLen(q))) return false;
            } else if (std::memcmp(static_cast<char*>(x->pvData) + i * x->cbElements, static_cast<char*>(y->pvData) + i * x->cbElements,
                                   x->cbElements) != 0) {
                return false;
            }
        }
        return true;
    }
    if (a.vt == VT_BSTR)
        return std::wstring(a.bstrVal ? a.bstrVal : L"", SysStringLen(a.bstrVal)) ==
               std::wstring(b.bstrVal ? b.bstrVal : L"", SysStringLen(b.bstrVal));
    // Compares all eight bytes of the value, so for a narrow type the unused upper bytes must
    // match too. VT_EMPTY and VT_NULL hold no value, and their bytes are ignored.
    return a.llVal == b.llVal || a.vt == VT_EMPTY || a.vt == VT_NULL;
}

namespace {

bool addressIsHere(in_addr address)
{
    if ((ntohl(address.s_addr) >> 24) == 127) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool here = false;
    for (ifaddrs* i = list; i && !here; i = i->ifa_next)
        here = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
               reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
    ::freeifaddrs(list);
    return here;
}

} // namespace

void sendDiscoveryDatagram(const std::string& bytes, const char* from, const char* to)
{
    // One socket per sending address, open until the process ends: the
    // receiver asks the kernel who owns the sending port when it reads.
    static std::mutex lock;
    static std::map<std::string, SOCKET> kept;
    std::lock_guard<std::mutex> held(lock);
    // A new entry starts as 0, which stands for "no socket yet" below. As s is a reference, a
    // socket opened here is kept in the map.
    SOCKET& s = kept[from];
    if (s > 0) {
        // An address that a test took away since leaves its socket unusable.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || !addressIsHere(bound.sin_addr)) {
            ::close(s);
            s = 0;
        }
    }
    if (s <= 0) {
        s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        // Port 0 lets the kernel choose the sending port.
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << "bind to " << from;
        // Multicast leaves through the interface that has the sending address, not through the one
        // the default route would pick.
        in_addr out = local.sin_addr;
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    }
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    ::inet_pton(AF_INET, to, &dest.sin_addr);
    dest.sin_port = htons(1901);
    EXPECT_EQ(::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest),
              static_cast<ssize_t>(bytes.size()))
        << "send from " << from;
}
