/*
 * Provides IPv4 address lookups, socket settings, connecting, binding and a wake-up broadcast on
 * top of the platform layer. Addresses travel as 32-bit values in network order, while ports are
 * passed and returned in host order. Failures come back as empty text, 0, -1 or 0xFFFFFFFF,
 * depending on the function, and are partly logged. ConnectWithTimeout and bindRandomUdpPort give
 * the caller an open socket to close; SendWakeUp closes its own.
 */
#include "kiv/vek/NetAddress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

std::string dotted(uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, &a, text, sizeof(text))) return std::string();
    return text;
}

constexpr uint32_t kLoopback = 0x0100007Fu; // 127.0.0.1 in network order

bool sockNameOf(SOCKET s, bool peer, sockaddr_in& out)
{
    socklen_t len = sizeof(out);
    int r = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&out), &len) : getsockname(s, reinterpret_cast<sockaddr*>(&out), &len);
    // The family test refuses sockets of other kinds, whose address would not fit this structure.
    // out is meaningful only after true.
    return r == 0 && out.sin_family == AF_INET;
}

// Read and written without a lock by its callers, so each access is atomic.
std::atomic<bool> sockets_started{false};

} // namespace

void getLocalAddresses(std::vector<uint32_t>& list)
{
    list.clear();
    // Goes in before the interfaces are asked for, so the list holds at least this entry even when
    // that query fails.
    list.push_back(kLoopback);
    std::vector<kiv::platform::Ipv4Interface> interfaces;
    if (kiv::platform::listIPv4Interfaces(interfaces) != 0) return;
    for (const auto& i : interfaces) {
        // lo's own 127.0.0.1 is already the first entry.
        if (i.address == kLoopback) continue;
        list.push_back(i.address);
    }
}

bool refreshLocalAddresses(std::vector<uint32_t>& list)
{
    std::vector<uint32_t> fresh;
    getLocalAddresses(fresh);
    // The comparison depends on order: the same addresses listed in another sequence count as a
    // change.
    if (fresh == list) return false;
    list.swap(fresh);
    return true;
}

// Asks which local address leads to the destination, then looks up the interface that holds it.
// The destination must be dotted text, as inet_addr resolves no names. Both results are cleared
// first, so empty text tells the caller that nothing was found.
void GetBestInterfaceAddress(const std::string& destination, std::string& address, std::string& mask)
{
    address.clear();
    mask.clear();
    uint32_t local = 0;
    if (kiv::platform::localAddressTowards(inet_addr(destination.c_str()), local) != 0) return;
    kiv::platform::Ipv4Interface i;
    const int err = kiv::platform::interfaceOfAddress(local, i);
    if (err == 0) {
        // Loopback gets a fixed address and mask instead of the values that the interface reports.
        if (i.loopback) {
            address = "127.0.0.1";
            mask = "255.255.255.0";
        } else {
            address = dotted(i.address);
            mask = dotted(i.mask);
        }
        return;
    }
    // ENOENT is not final: it passes on to the loopback test below, while other errors are logged
    // and end the search.
    if (err != ENOENT) {
        logDebug(L"ERROR:Could not GetAdaptersInfo err 0x%x", err);
        return;
    }
    if ((ntohl(local) >> 24) == 127) {
        address = "127.0.0.1";
        mask = "255.255.255.0";
        return;
    }
    logDebug(L"ERROR:Could not find the interface index %d", 0);
}

// first is the address and second the mask; both are empty when the lookup fails.
std::pair<std::string, std::string> GetBestInterfaceAddress(const std::string& destination)
{
    std::pair<std::string, std::string> r;
    GetBestInterfaceAddress(destination, r.first, r.second);
    return r;
}

// Uses the interface of the default route and returns twelve lower-case hex digits without
// separators, such as "001a2b3c4d5e". SendWakeUp accepts this form through its second pattern.
std::wstring GetLocalMacAddress()
{
    std::string name;
    int err = kiv::platform::defaultRouteInterface(name);
    if (err != 0) {
        logDebug(L"ERROR:Could not get best interface for 0.0.0.0: err0 x%x", err);
        return std::wstring();
    }
    std::vector<unsigned char> hw;
    err = kiv::platform::interfaceHardwareAddress(name, hw);
    if (err != 0) {
        logDebug(L"ERROR:Could not find the interface index %d", static_cast<int>(kiv::platform::interfaceIndex(name)));
        return std::wstring();
    }
    // Only six-byte addresses fit the format below; the text buffer holds their twelve digits and
    // the terminator.
    if (hw.size() != 6) return std::wstring();
    char text[13];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
    return kiv::platform::utf8ToWide(text);
}

std::string GetLocalHostAddress()
{
    // Zero-filled and passed one byte short, so the name stays terminated even when it is cut off.
    char name[80] = {0};
    if (gethostname(name, sizeof(name) - 1) != 0) {
        logDebug(L"Error when getting local host name.");
        return std::string();
    }
    const uint32_t a = resolveHostIPv4(kiv::platform::utf8ToWide(name));
    if (a == 0xFFFFFFFFu) return std::string();
    return dotted(a);
}

// Returns the first IPv4 address found, in network order, or 0xFFFFFFFF. The failure value has the
// same bits as the broadcast address, so callers must treat that address separately.
uint32_t resolveHostIPv4(const std::wstring& host)
{
    const std::string name = kiv::platform::wideToUtf8(host);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return 0xFFFFFFFFu;
    uint32_t a = 0xFFFFFFFFu;
    for (addrinfo* i = result; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr) {
            a = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(result);
    return a;
}

std::string getPeerAddress(SOCKET s)
{
    sockaddr_in a{};
    if (!sockNameOf(s, true, a)) return std::string();
    return dotted(a.sin_addr.s_addr);
}

std::string getPeerAddressAndPort(SOCKET s)
{
    sockaddr_in a{};
    if (!sockNameOf(s, true, a)) return std::string();
    return dotted(a.sin_addr.s_addr) + ":" + std::to_string(ntohs(a.sin_port));
}

// 0 stands for failure, and it is also what a socket not yet bound reports.
uint16_t getLocalPort(SOCKET s)
{
    sockaddr_in a{};
    if (!sockNameOf(s, false, a)) return 0;
    return ntohs(a.sin_port);
}

int setSocketTimeout(SOCKET s, int milliseconds, bool receive) { return kiv::platform::setSocketTimeoutMs(s, receive, milliseconds); }
int setSendTimeoutMs(SOCKET s, int milliseconds) { return setSocketTimeout(s, milliseconds, false); }
int setReceiveTimeoutMs(SOCKET s, int milliseconds) { return setSocketTimeout(s, milliseconds, true); }
// This function and the next take seconds, while their neighbours take milliseconds: a value of 5
// is passed on as 5000.
int SetSocketSendTimeout(SOCKET s, int seconds) { return setSocketTimeout(s, seconds * 1000, false); }
int SetSocketReceiveTimeout(SOCKET s, int seconds) { return setSocketTimeout(s, seconds * 1000, true); }
int getSocketTimeout(SOCKET s, bool receive) { return kiv::platform::getSocketTimeoutMs(s, receive); }
int getSendTimeoutMs(SOCKET s) { return getSocketTimeout(s, false); }
int getReceiveTimeoutMs(SOCKET s) { return getSocketTimeout(s, true); }

int setSocketKeepAlive(SOCKET s)
{
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) return -1;
    return kiv::platform::setKeepAliveTiming(s, 15000, 1000);
}

// Returns a connected socket that the caller must close, or -1. The connect is started in
// non-blocking mode so that waitSocket can limit its time; afterwards the socket is switched back
// to blocking and gets its earlier timeouts again.
SOCKET ConnectWithTimeout(const char* host, uint16_t port, int milliseconds)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    // The null test comes first and keeps getaddrinfo from being called without a host, which
    // would resolve to the loopback address.
    if (!host || getaddrinfo(host, service.c_str(), &hints, &result) != 0 || !result) {
        const std::wstring wideHost = host ? kiv::platform::utf8ToWide(host) : std::wstring();
        logWarn(L"Failed to connect to %.256ls:%d , could not resolve hostname", wideHost.c_str(), static_cast<int>(port));
        return -1;
    }
    sockaddr_in to{};
    // Only the first address is tried. It is copied because the list is freed before the connect.
    std::memcpy(&to, result->ai_addr, sizeof(to));
    freeaddrinfo(result);

    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    const int oldSend = getSendTimeoutMs(s);
    const int oldReceive = getReceiveTimeoutMs(s);
    setSendTimeoutMs(s, milliseconds);
    setReceiveTimeoutMs(s, milliseconds);
    if (kiv::platform::setSocketNonBlocking(s, true) != 0) {
        closesocket(s);
        return -1;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        // Read at once, before another call can overwrite the error. Only a connect still in
        // progress is worth waiting for.
        const int err = kiv::platform::socketLastError();
        if (!kiv::platform::isConnectPending(err)) {
            closesocket(s);
            return -1;
        }
        // Whole seconds plus one more: 2500 ms gives a limit of 3000 and 999 gives 1000, as do
        // zero and negative values.
        const int limitMs = (milliseconds > 0 ? milliseconds / 1000 : 0) * 1000 + 1000;
        // A refused connect shows as writable here: SO_ERROR tells the outcome.
        if (kiv::platform::waitSocket(s, kiv::platform::SocketWait::Write, limitMs) != 1 || kiv::platform::socketPendingError(s) != 0) {
            closesocket(s);
            return -1;
        }
    }
    kiv::platform::setSocketNonBlocking(s, false);
    // A negative value means that the old timeout could not be read, so there is nothing to
    // restore.
    if (oldSend >= 0) setSendTimeoutMs(s, oldSend);
    if (oldReceive >= 0) setReceiveTimeoutMs(s, oldReceive);
    return s;
}

// Returns the bound port and leaves its socket in out for the caller to close. On failure it
// returns 0 and sets out to INVALID_SOCKET. The address must be in network order.
uint16_t bindRandomUdpPort(uint32_t address, SOCKET& out)
{
    // Seeded per thread from the system: an unseeded generator would give
    // every process the same sequence of ports.
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both ends are included, so there are 15000 possible ports, and one may be drawn twice.
    std::uniform_int_distribution<int> pick(50000, 64999);
    out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (out == INVALID_SOCKET) return 0;
    // A port in use is worth another draw; any other error (an address that
    // is not local) is not, and the draws are bounded.
    const int kMaxTries = 200;
    for (int i = 0; i < kMaxTries; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = address;
        const uint16_t port = static_cast<uint16_t>(pick(engine));
        a.sin_port = htons(port);
        if (bind(out, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0) return port;
        if (kiv::platform::socketLastError() != EADDRINUSE) break;
    }
    closesocket(out);
    out = INVALID_SOCKET;
    return 0;
}

int startSocketsOnce()
{
    // Nothing to start on this platform; the flag keeps the callers' pairing.
    sockets_started.store(true);
    return 0;
}

int stopSocketsOnce()
{
    sockets_started.store(false);
    return 0;
}

// Returns false only for a MAC address or destination that cannot be used; failed sends are logged
// and still end in true. The call blocks for at least 1060 ms: two pauses of 500 between rounds
// and six of 10 after the passes.
bool SendWakeUp(const std::wstring& mac, const std::wstring& destination)
{
    const std::string macText = kiv::platform::wideToUtf8(mac);
    unsigned char m[6] = {0};
    // Tries the form with colons first, then plain digits. A match needs all six bytes, so
    // whatever a failed first attempt stored is overwritten.
    if (std::sscanf(macText.c_str(), "%2hhx:%2hhx:%2hhx:%2hhx:%2hhx:%2hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6 &&
        std::sscanf(macText.c_str(), "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) {
        logDebug(L"ERROR: SendWakeUp: invalid MAC address: %ls", mac.c_str());
        return false;
    }

    const std::string destText = kiv::platform::wideToUtf8(destination);
    uint32_t to = INADDR_NONE;
    if (destText == "255.255.255.255") {
        to = INADDR_BROADCAST; // inet_addr cannot tell it from its error value
    } else {
        to = inet_addr(destText.c_str());
        if (to == INADDR_NONE) to = resolveHostIPv4(destination);
    }
    // INADDR_NONE and INADDR_BROADCAST have the same bits, so the text decides whether this is a
    // failure or a wanted broadcast.
    if (to == INADDR_NONE && destText != "255.255.255.255") {
        logDebug(L"ERROR: SendWakeUp: invalid destination: %ls", destination.c_str());
        return false;
    }

    // The wake-up packet is six bytes of 0xFF followed by the MAC address sixteen times: 6 + 16 *
    // 6 = 102.
    unsigned char packet[102];
    std::memset(packet, 0xFF, 6);
    for (int i = 0; i < 16; ++i) std::memcpy(packet + 6 + i * 6, m, 6);

    SOCKET s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    int on = 1;
    if (s == INVALID_SOCKET || setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
        logDebug(L"ERROR: SendWakeUp: failed to set SO_BROADCAST");
    const std::string destDotted = dotted(to);
    logDebug(L"SendWakeUp: sending WOL packets to %s with %ls", destDotted.c_str(), mac.c_str());

    static const uint16_t kPorts[] = {7, 9, 2304, 5555, 12287, 32767, 65535};
    for (int round = 0; round < 3; ++round) {
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int pass = 0; pass < 2; ++pass) {
            for (uint16_t port : kPorts) {
                logDebug(L"Sending packet to port %d", static_cast<int>(port));
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = to;
                a.sin_port = htons(port);
                // A datagram is sent whole or not at all, so any other count is a failure. The
                // loop still goes on to the next port.
                if (kiv::platform::sendToNoSignal(s, packet, sizeof(packet), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) !=
                    static_cast<long>(sizeof(packet)))
                    logDebug(L"SendWakeUp: failed to write datagram to %s:%hu reason: %d", destDotted.c_str(), port,
                             kiv::platform::socketLastError());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (s != INVALID_SOCKET) closesocket(s);
    return true;
}
