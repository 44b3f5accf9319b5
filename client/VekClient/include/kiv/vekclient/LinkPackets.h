#pragma once
// The bytes of the service link: the packets VekClient and the maker's server
// exchange on a link, and the dispatch request to a dispatch proxy. Numbers
// are big-endian; strings are zero-terminated or "short" (16-bit length);
// BSTRs and VARIANTs use the bus codec. Writers only buffer: the caller holds
// the socket's writeLock and flushes the whole packet. Readers read exactly
// their field and fail on a cut or oversized one.

#include "kiv/module/CMySocket.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/vek/BusWire.h"

#include <cstdint>
#include <string>

namespace kiv::vekclient {

/// Packets from VekClient to the server.
enum ClientPacket : int32_t {
    kPacketPong = 2,
    kPacketAnswer = 4,
    kPacketPing = 21,
    kPacketStandby = 26,
    kPacketShortAuthentication = 28,
    kPacketFullAuthentication = 46,
    kPacketSslLeft = 30,
    kPacketSslResumed = 31,
    kPacketUploadSpeed = 34,
    kPacketClientSpeedTest = 45,
    kPacketServerSpeedTest = 53,
};

/// Packets from the server to VekClient.
enum ServerPacket : int32_t {
    kServerPing = 1,
    kServerPong = 2,
    kServerRelayedRequest = 3,
    kServerStatus = 7,
    kServerSpeedTestRequest = 8,
    kServerVersions = 22,
    kServerSpeed = 24,
    kServerPublicAddress = 25,
    kServerLeaveSsl = 30,
    kServerResumeSsl = 31,
};

/// The dispatch request and its answers.
constexpr int32_t kDispatchRequest = 44;
constexpr int32_t kDispatchServer = 14;
constexpr int32_t kDispatchServerShort = 42;
constexpr int32_t kDispatchUpdate = 17;
constexpr int32_t kDispatchTooOld = 18;

/// Answer result: the request could not be started (no VARIANT follows).
constexpr int32_t kAnswerNotStarted = 20;

// --- fields ------------------------------------------------------------------
bool writeInt32(CMySocket& socket, int32_t value);
bool readInt32(CMySocket& socket, int32_t& value);
bool readUInt16(CMySocket& socket, uint16_t& value);
/// UTF-8 bytes and a zero byte.
bool writeCString(CMySocket& socket, const std::string& text);
/// Bytes up to the zero byte, at most the budget of limits.
bool readCString(CMySocket& socket, std::string& text, BusReadLimits& limits);
/// A 16-bit length and the bytes; false for texts longer than 65535 bytes.
bool writeShortString(CMySocket& socket, const std::string& text);
bool readShortString(CMySocket& socket, std::string& text);
/// UTF-16BE units with their 32-bit count; counts of 0x55555556 or more fail.
bool readBstrText(CMySocket& socket, std::wstring& text, BusReadLimits& limits);
bool writeVariant(CMySocket& socket, const VARIANT& value);
/// Clears value first; VT_EMPTY on failure.
bool readVariant(CMySocket& socket, VARIANT& value, BusReadLimits& limits);
/// Four bytes b0..b3 meaning b3.b2.b1.b0, as dotted text.
bool readReversedIPv4(CMySocket& socket, std::string& dotted);

// --- packets ---------------------------------------------------------------
/// A packet that is its type alone (2, 21, 26, 30, 31).
bool writeBarePacket(CMySocket& socket, int32_t type);
bool writeShortAuthentication(CMySocket& socket, const std::string& login, const std::string& password);

struct FullAuthentication {
    std::string login;
    std::string password;
    int32_t reconnecting{0};
    std::string installName;
    std::string version;
    std::string systemSummary; ///< left out of the packet when empty
    std::string hardwareAddress;
    int32_t uploadSpeed{0};
};
bool writeFullAuthentication(CMySocket& socket, const FullAuthentication& packet);

/// Packet 4; the VARIANT is left out when answer is null (result 20).
bool writeAnswer(CMySocket& socket, int32_t requestId, int32_t result, const VARIANT* answer);
bool writeUploadSpeed(CMySocket& socket, int32_t kbps);

/// Packet 3 after its type.
struct RelayedRequestPacket {
    int32_t requestId{0};
    std::wstring destination;
    std::wstring service;
    int32_t flags{0};
    VARIANT inParameters; ///< owned by the caller once read
};
/// The first field that could not be read, or None.
enum class RelayedField { None, RequestId, Satellite, Service, Flags, InParameters };
RelayedField readRelayedRequest(CMySocket& socket, RelayedRequestPacket& packet, BusReadLimits& limits);

/// The dispatch request: 44, login, version and install name as short strings.
bool writeDispatchRequest(CMySocket& socket, const std::string& login, const std::string& version,
                          const std::string& installName);
struct DispatchAnswer {
    int32_t type{0};
    std::string host;
    uint16_t port{0};
    std::string latestVersion;
    std::string minimumVersion;
};
/// Reads the answer type and its fields (types 14, 42, 17, 18; other types
/// have none); false when the type or a field cannot be read.
bool readDispatchAnswer(CMySocket& socket, DispatchAnswer& answer);

} // namespace kiv::vekclient
