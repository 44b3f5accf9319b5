#pragma once
// The discovery datagrams: the SEARCH the client sends and the parse of the
// NOTIFY and BYEBYE that directories send. Received datagrams are handled as
// C strings: nothing after a NUL byte is looked at.

#include <cstdint>
#include <set>
#include <string>

/// What an accepted NOTIFY announces.
struct VekAnnouncement {
    std::string serverId;           ///< the ServerID, trimmed; may be empty
    std::string host;               ///< sender's dotted address, ':' and the port
    uint16_t port{0};               ///< the announced bus port
    std::set<std::string> aliases;  ///< each alias ":port", and the host
    std::set<std::string> users;    ///< the served user names, case kept
};

class VekDiscoverDatagram {
public:
    /// What the first ten bytes of a datagram say it is.
    enum class Kind { Other, Notify, Byebye };

    /// The 41-byte SEARCH datagram.
    static std::string searchText();
    /// The kind of a NUL-terminated datagram.
    static Kind kindOf(const char* text);
    /// Parses a NOTIFY; false (out unchanged) when a header or its CR LF is
    /// missing, the Server or Version value is not the expected one, or the
    /// port is none.
    static bool parseNotify(const char* text, const std::string& senderAddress, VekAnnouncement& out);
    /// Parses a BYEBYE; false when its ServerID line or that line's CR LF is missing.
    static bool parseByebye(const char* text, std::string& serverId);
    /// The port as atoi reads text; false when that is no port (no digits,
    /// negative, 0, or above 65535).
    static bool portValue(const char* text, uint16_t& port);
};
