#include "BusTestSupport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

TcpPair::TcpPair()
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "no listening socket on 127.0.0.1: " << errno;
        if (listener >= 0) ::close(listener);
        return;
    }
    m_client = socket(AF_INET, SOCK_STREAM, 0);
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
        s.flush();
        s.close();
    }
    drain.join();
    if (ok) *ok = result;
    return received;
}

bool decodeWith(const std::string& bytes, const std::function<bool(CBusSocket&)>& decoder, bool keepOpen)
{
    TcpPair pair;
    SOCKET writer = pair.takeClient();
    std::thread feed([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            long n = ::send(writer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (!keepOpen) ::shutdown(writer, SHUT_WR);
    });
    bool result = false;
    {
        CBusSocket s(pair.takeServer(), CBusSocket::kBufferSize);
        result = decoder(s);
    }
    feed.join();
    ::close(writer);
    return result;
}

std::string hexOf(const std::string& bytes)
{
    std::string out;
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
    return a.llVal == b.llVal || a.vt == VT_EMPTY || a.vt == VT_NULL;
}

void socatSend(const std::string& bytes, const char* from)
{
    const std::string file = "/tmp/kiv_discover_" + std::to_string(getpid()) + ".bin";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string command = "socat -u OPEN:" + file + " UDP4-DATAGRAM:239.255.255.251:1901,ip-multicast-if=" +
                                from + ",bind=" + from;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::remove(file.c_str());
}
