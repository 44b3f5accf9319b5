/*
 * Turns captured feed traffic back into values the tests can compare. FeedCapture binds a UDP
 * socket, and its port must be known to the sender before anything is sent; drain then collects
 * the queued datagrams in order of arrival. A test skips the header of a property datagram and
 * gives the rest to readProperties, which walks the list with the big-endian readers and throws
 * when an entry is cut short. The resulting Properties keeps order and duplicates, so a test can
 * check the sequence of names as well as single values.
 */
#pragma once
// The tests' reading of the feed: property lists back into names and values,
// big-endian fields, and datagrams captured on a loopback UDP socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kiv::rtspsink::test {

// The two high bytes are widened to unsigned first; as a plain int, a top byte of 0x80 or more
// would not fit after the shift by 24.
inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

/// One property list in order; a name may occur twice.
struct Properties {
    // Kind 2 fills bytes and leaves integer at 0; other kinds fill integer and leave bytes empty.
    struct Entry {
        std::string name;
        int kind;
        int32_t integer;
        std::string bytes;
    };
    std::vector<Entry> entries;

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Entry& e : entries)
            out.push_back(e.name);
        return out;
    }
    // Returns the first match, as a reference into entries. A missing name throws, so it cannot
    // pass for a value of 0 or an empty text.
    const Entry& find(const std::string& name) const
    {
        for (const Entry& e : entries)
            if (e.name == name)
                return e;
        throw std::runtime_error("no property " + name);
    }
    // The kind is not checked: asked for a property of the other kind, integer gives 0 and text an
    // empty string.
    int32_t integer(const std::string& name) const { return find(name).integer; }
    std::string text(const std::string& name) const { return find(name).bytes; }
};

inline Properties readProperties(const uint8_t* p, std::size_t n)
{
    Properties out;
    std::size_t at = 0;
    while (at < n) {
        if (at + 2 > n)
            throw std::runtime_error("cut name length");
        const std::size_t k = be16(p + at);
        at += 2;
        // The 5 is the kind byte and the four bytes of value or count, present in each entry.
        // Checking them together lets the reads below go ahead without further tests.
        if (at + k + 5 > n)
            throw std::runtime_error("cut property");
        Properties::Entry e{std::string(reinterpret_cast<const char*>(p + at), k), p[at + k], 0, {}};
        at += k + 1;
        const uint32_t value = be32(p + at);
        at += 4;
        if (e.kind == 2) {
            // For kind 2 the value is a byte count, which must fit in what is left of the list.
            if (at + value > n)
                throw std::runtime_error("cut bytes");
            e.bytes.assign(reinterpret_cast<const char*>(p + at), value);
            at += value;
        } else {
            e.integer = static_cast<int32_t>(value);
        }
        out.entries.push_back(std::move(e));
    }
    return out;
}

inline Properties readProperties(const std::vector<uint8_t>& list) { return readProperties(list.data(), list.size()); }

/// A UDP socket on 127.0.0.1 at a port the system picks.
class FeedCapture {
public:
    /// Bound to address (host order), loopback unless told.
    explicit FeedCapture(uint32_t address = INADDR_LOOPBACK)
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(address);
        // Asks for 4 MiB, since datagrams of up to 61440 bytes wait in the socket until a test
        // calls drain.
        int size = 4 << 20;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
            throw std::runtime_error("cannot bind a loopback UDP socket");
        socklen_t length = sizeof where;
        // The address was bound with port 0, so the port the system chose has to be read back.
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&where), &length);
        m_port = ntohs(where.sin_port);
    }
    ~FeedCapture() { ::close(m_socket); }
    FeedCapture(const FeedCapture&) = delete;
    FeedCapture& operator=(const FeedCapture&) = delete;

    int port() const { return m_port; }

    /// Every datagram that arrives until the line has been quiet for quietMs.
    std::vector<std::vector<uint8_t>> drain(int quietMs = 200)
    {
        std::vector<std::vector<uint8_t>> out;
        // Larger than any UDP payload over IPv4, so recv cannot cut a datagram short.
        std::vector<uint8_t> buffer(70000);
        // The bound ends the loop even if a sender never falls quiet.
        for (int i = 0; i < 10000; ++i) {
            pollfd p{m_socket, POLLIN, 0};
            // The quiet time starts again with each datagram; a timeout or an error ends the
            // capture and keeps what has arrived.
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            out.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

private:
    int m_socket{-1};
    int m_port{0};
};

} // namespace kiv::rtspsink::test
