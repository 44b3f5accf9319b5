#include "kiv/vekclient/LinkPackets.h"

#include "kiv/vekclient/LinkStream.h"

#include <cstdio>

namespace kiv::vekclient {

bool writeInt32(CMySocket& socket, int32_t value)
{
    LinkStream s(socket);
    return writeBusInt32(s, value);
}

bool readInt32(CMySocket& socket, int32_t& value)
{
    LinkStream s(socket);
    return readBusInt32(s, value);
}

bool readUInt16(CMySocket& socket, uint16_t& value)
{
    LinkStream s(socket);
    return readBusUInt16(s, value);
}

bool writeCString(CMySocket& socket, const std::string& text)
{
    LinkStream s(socket);
    return writeBusCString(s, text.c_str());
}

bool readCString(CMySocket& socket, std::string& text, BusReadLimits& limits)
{
    LinkStream s(socket);
    char* bytes = nullptr;
    if (!SocketReadCString(s, bytes, limits))
        return false;
    text.assign(bytes);
    delete[] bytes;
    return true;
}

bool writeShortString(CMySocket& socket, const std::string& text)
{
    if (text.size() > 0xFFFF)
        return false;
    LinkStream s(socket);
    return writeBusString(s, text.c_str());
}

bool readShortString(CMySocket& socket, std::string& text)
{
    LinkStream s(socket);
    char* bytes = nullptr;
    if (!readBusString(s, bytes))
        return false;
    text.assign(bytes);
    delete[] bytes;
    return true;
}

bool readBstrText(CMySocket& socket, std::wstring& text, BusReadLimits& limits)
{
    LinkStream s(socket);
    BSTR value = nullptr;
    if (!readBusBSTR(s, value, limits))
        return false;
    text.assign(value, SysStringLen(value));
    SysFreeString(value);
    return true;
}

bool writeVariant(CMySocket& socket, const VARIANT& value)
{
    LinkStream s(socket);
    return writeBusVariant(s, value);
}

bool readVariant(CMySocket& socket, VARIANT& value, BusReadLimits& limits)
{
    LinkStream s(socket);
    return readBusVariant(s, value, limits);
}

bool readReversedIPv4(CMySocket& socket, std::string& dotted)
{
    LinkStream s(socket);
    uint8_t b[4];
    if (!readBusBytes(s, b, sizeof b))
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[3], b[2], b[1], b[0]);
    dotted = text;
    return true;
}

bool writeBarePacket(CMySocket& socket, int32_t type) { return writeInt32(socket, type); }

bool writeShortAuthentication(CMySocket& socket, const std::string& login, const std::string& password)
{
    return writeInt32(socket, kPacketShortAuthentication) && writeCString(socket, login) &&
           writeCString(socket, password);
}

bool writeFullAuthentication(CMySocket& socket, const FullAuthentication& p)
{
    bool ok = writeInt32(socket, kPacketFullAuthentication) && writeCString(socket, p.login) &&
              writeCString(socket, p.password) && writeInt32(socket, p.reconnecting) &&
              writeCString(socket, p.installName) && writeCString(socket, p.version);
    if (ok && !p.systemSummary.empty())
        ok = writeCString(socket, p.systemSummary);
    return ok && writeCString(socket, p.hardwareAddress) && writeInt32(socket, p.uploadSpeed);
}

bool writeAnswer(CMySocket& socket, int32_t requestId, int32_t result, const VARIANT* answer)
{
    bool ok = writeInt32(socket, kPacketAnswer) && writeInt32(socket, requestId) && writeInt32(socket, result);
    if (ok && answer)
        ok = writeVariant(socket, *answer);
    return ok;
}

bool writeUploadSpeed(CMySocket& socket, int32_t kbps)
{
    return writeInt32(socket, kPacketUploadSpeed) && writeInt32(socket, kbps);
}

RelayedField readRelayedRequest(CMySocket& socket, RelayedRequestPacket& packet, BusReadLimits& limits)
{
    VariantInit(&packet.inParameters);
    if (!readInt32(socket, packet.requestId))
        return RelayedField::RequestId;
    if (!readBstrText(socket, packet.destination, limits))
        return RelayedField::Satellite;
    if (!readBstrText(socket, packet.service, limits))
        return RelayedField::Service;
    if (!readInt32(socket, packet.flags))
        return RelayedField::Flags;
    if (!readVariant(socket, packet.inParameters, limits))
        return RelayedField::InParameters;
    return RelayedField::None;
}

bool writeDispatchRequest(CMySocket& socket, const std::string& login, const std::string& version,
                          const std::string& installName)
{
    return writeInt32(socket, kDispatchRequest) && writeShortString(socket, login) &&
           writeShortString(socket, version) && writeShortString(socket, installName);
}

bool readDispatchAnswer(CMySocket& socket, DispatchAnswer& answer)
{
    BusReadLimits limits;
    limits.budget = 0x10000; // host names and version texts
    if (!readInt32(socket, answer.type))
        return false;
    switch (answer.type) {
    case kDispatchServer:
        return readCString(socket, answer.host, limits) && readUInt16(socket, answer.port);
    case kDispatchServerShort:
        return readShortString(socket, answer.host) && readUInt16(socket, answer.port);
    case kDispatchUpdate:
        return readCString(socket, answer.latestVersion, limits) && readShortString(socket, answer.host) &&
               readUInt16(socket, answer.port);
    case kDispatchTooOld:
        return readCString(socket, answer.latestVersion, limits) &&
               readCString(socket, answer.minimumVersion, limits);
    default:
        return true;
    }
}

} // namespace kiv::vekclient
