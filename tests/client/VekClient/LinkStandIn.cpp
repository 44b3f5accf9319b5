#include "LinkStandIn.h"

#include "kiv/vek/BusWire.h"
#include "kiv/vek/VUtil.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

StandInPeer::StandInPeer(int fd, SSL* ssl, SSL_CTX* context) : m_fd(fd), m_ssl(ssl), m_context(context)
{
    setReceiveTimeout(5000);
}

bool StandInPeer::leaveTls()
{
    if (!m_ssl)
        return false;
    char byte;
    const int n = SSL_read(m_ssl, &byte, 1);
    const bool closed = n <= 0 && SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN;
    SSL_shutdown(m_ssl);
    SSL_free(m_ssl);
    m_ssl = nullptr;
    ERR_clear_error();
    return closed;
}

bool StandInPeer::resumeTls()
{
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    if (SSL_accept(m_ssl) == 1)
        return true;
    ERR_clear_error();
    SSL_free(m_ssl);
    m_ssl = nullptr;
    return false;
}

StandInPeer::~StandInPeer()
{
    if (m_ssl) {
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }
    ::close(m_fd);
}

int32_t StandInPeer::write(const void* buffer, int32_t length, int)
{
    if (m_holding) {
        m_held.append(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
        return length;
    }
    if (m_ssl)
        return SSL_write(m_ssl, buffer, length);
    return static_cast<int32_t>(::send(m_fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

bool StandInPeer::sendHeld()
{
    m_holding = false;
    const std::string held = std::move(m_held);
    m_held.clear();
    return held.empty() || write(held.data(), static_cast<int32_t>(held.size()), 0) == static_cast<int32_t>(held.size());
}

int32_t StandInPeer::read(void* buffer, int32_t length, int)
{
    if (m_ssl)
        return SSL_read(m_ssl, buffer, length);
    return static_cast<int32_t>(::recv(m_fd, buffer, static_cast<size_t>(length), 0));
}

bool StandInPeer::sendInt(int32_t value) { return writeBusInt32(*this, value); }
bool StandInPeer::sendCString(const std::string& text) { return writeBusCString(*this, text.c_str()); }
bool StandInPeer::sendBstr(const std::wstring& text)
{
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const bool ok = writeBusBSTR(*this, value);
    SysFreeString(value);
    return ok;
}
bool StandInPeer::sendVariant(const VARIANT& value) { return writeBusVariant(*this, value); }
bool StandInPeer::sendBytes(const std::string& bytes) { return writeBusBytes(*this, bytes.data(), bytes.size()); }
bool StandInPeer::recvInt(int32_t& value) { return readBusInt32(*this, value); }
bool StandInPeer::recvCString(std::string& text)
{
    char* bytes = nullptr;
    if (!SocketReadCString(*this, bytes))
        return false;
    text = bytes;
    delete[] bytes;
    return true;
}
bool StandInPeer::recvBytes(std::size_t count, std::string& bytes)
{
    bytes.assign(count, '\0');
    return readBusBytes(*this, &bytes[0], count);
}
bool StandInPeer::recvVariant(VARIANT& value) { return readBusVariant(*this, value); }

void StandInPeer::setReceiveTimeout(int ms)
{
    timeval t{ms / 1000, (ms % 1000) * 1000};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

bool StandInPeer::closedWithin(int ms)
{
    // An end of input (close_notify, EOF, reset) before the time-out; a
    // time-out takes the whole wait.
    setReceiveTimeout(ms);
    const auto start = std::chrono::steady_clock::now();
    char byte;
    const int n = read(&byte, 1, 0);
    ERR_clear_error();
    if (n > 0)
        return false;
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms - 50);
}

LinkStandIn::LinkStandIn(const std::string& certificate, const std::string& key)
{
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context || SSL_CTX_use_certificate_file(m_context, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    SSL_CTX_set_session_id_context(m_context, reinterpret_cast<const unsigned char*>("kiv"), 3);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0)
        return;
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

LinkStandIn::~LinkStandIn()
{
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_context)
        SSL_CTX_free(m_context);
}

std::unique_ptr<StandInPeer> LinkStandIn::accept(int ms)
{
    pollfd p{m_listener, POLLIN, 0};
    if (m_port == 0 || ::poll(&p, 1, ms) != 1)
        return nullptr;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    timeval t{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    const int one = 1; // each field leaves at once, as the client's do
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<StandInPeer>(fd, ssl, m_context);
}

std::vector<std::unique_ptr<StandInPeer>> LinkStandIn::acceptMany(int count, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::unique_ptr<StandInPeer>> peers(static_cast<std::size_t>(count));
    std::vector<std::thread> handshakes;
    for (int i = 0; i < count && m_port != 0; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{m_listener, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        timeval t{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        handshakes.emplace_back([this, fd, slot = &peers[static_cast<std::size_t>(i)]] {
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                return;
            }
            *slot = std::make_unique<StandInPeer>(fd, ssl, m_context);
        });
    }
    for (auto& handshake : handshakes)
        handshake.join();
    std::vector<std::unique_ptr<StandInPeer>> made;
    for (auto& peer : peers)
        if (peer)
            made.push_back(std::move(peer));
    return made;
}

bool readAuthentication(StandInPeer& peer, ReceivedAuthentication& a)
{
    if (!peer.recvInt(a.type) || !peer.recvCString(a.login) || !peer.recvCString(a.password))
        return false;
    if (a.type == 28)
        return true;
    return peer.recvInt(a.reconnecting) && peer.recvCString(a.installName) && peer.recvCString(a.version) &&
           peer.recvCString(a.summary) && peer.recvCString(a.mac) && peer.recvInt(a.speed);
}

namespace {

class RecordingHandler : public VekSatelliteDelegateGeneric {
public:
    RecordingHandler(FakeSatellite* owner, std::wstring service) : m_owner(owner), m_service(std::move(service)) {}
    int Invoke(const wchar_t*, const VARIANT& parameters, VARIANT* result) override
    {
        m_owner->record(m_service, parameters);
        if (m_service.rfind(L"Slow", 0) == 0) // a service that takes its time
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString((m_service + L" done").c_str());
        return 0;
    }

private:
    FakeSatellite* m_owner;
    std::wstring m_service;
};

void collect(const VARIANT& value, FakeSatellite::Call& call)
{
    if (value.vt == VT_BSTR)
        call.texts.emplace_back(value.bstrVal, SysStringLen(value.bstrVal));
    else if (value.vt == VT_I4)
        call.numbers.push_back(value.lVal);
    else if (value.vt == VT_BOOL)
        call.numbers.push_back(value.boolVal);
    else if ((value.vt & VT_ARRAY) != 0) {
        const int n = VUtil::GetArrayLength(value);
        for (int i = 0; i < n; ++i) {
            VARIANT element;
            VariantInit(&element);
            if ((value.vt & VT_TYPEMASK) == VT_VARIANT)
                VUtil::GetElement_VARIANT(value, i, element);
            else if ((value.vt & VT_TYPEMASK) == VT_BSTR) {
                call.texts.push_back(VUtil::GetElementStdStr(value, i));
                continue;
            }
            collect(element, call);
            VariantClear(&element);
        }
    }
}

} // namespace

void FakeSatellite::DeclareServices()
{
    for (const auto& service : m_services)
        AddService(service.c_str(), L"", new RecordingHandler(this, service));
}

void FakeSatellite::record(const std::wstring& service, const VARIANT& parameters)
{
    Call call;
    call.service = service;
    collect(parameters, call);
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
}

std::vector<FakeSatellite::Call> FakeSatellite::calls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

bool FakeSatellite::waitCall(const std::wstring& service, int ms, Call* found)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const auto& call : m_calls)
                if (call.service == service) {
                    if (found)
                        *found = call;
                    return true;
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
