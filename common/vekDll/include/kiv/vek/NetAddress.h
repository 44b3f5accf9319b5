#pragma once
// IPv4 socket and address helpers that the bus library and other deliverables
// link in their own builds (the static library vek_net): local addresses,
// the interface toward a destination, the default MAC, name resolution, peer
// texts, socket time-outs and keep-alive, a connect with a time limit, a UDP
// socket on a random port and Wake-on-LAN. Addresses in uint32_t form are in
// network byte order. Nothing throws; failures show in the results.

#include "kiv/platform/Socket.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// 127.0.0.1 first, then every other IPv4 address of the interfaces in the
/// system's order.
void getLocalAddresses(std::vector<uint32_t>& list);
/// Replaces list with the current addresses when they differ (order counts);
/// true when it did.
bool refreshLocalAddresses(std::vector<uint32_t>& list);

/// Address and mask of the interface the system would use toward the
/// destination (dotted text); loopback gives 127.0.0.1 and 255.255.255.0;
/// failures give two empty texts.
void GetBestInterfaceAddress(const std::string& destination, std::string& address, std::string& mask);
std::pair<std::string, std::string> GetBestInterfaceAddress(const std::string& destination);

/// Twelve lower-case hex digits of the default interface's MAC, or empty.
std::wstring GetLocalMacAddress();
/// The host name's address as dotted text, or empty.
std::string GetLocalHostAddress();
/// The first IPv4 address of host; 0xFFFFFFFF when it does not resolve.
uint32_t resolveHostIPv4(const std::wstring& host);

/// Dotted address of the peer, or empty.
std::string getPeerAddress(SOCKET s);
/// "address:port" of the peer, or empty.
std::string getPeerAddressAndPort(SOCKET s);
/// Local port in host order, or 0.
uint16_t getLocalPort(SOCKET s);

/// Time-outs in milliseconds; setters give 0 on success, getters -1 when the
/// value cannot be read.
int setSocketTimeout(SOCKET s, int milliseconds, bool receive);
int setSendTimeoutMs(SOCKET s, int milliseconds);
int setReceiveTimeoutMs(SOCKET s, int milliseconds);
int SetSocketSendTimeout(SOCKET s, int seconds);
int SetSocketReceiveTimeout(SOCKET s, int seconds);
int getSocketTimeout(SOCKET s, bool receive);
int getSendTimeoutMs(SOCKET s);
int getReceiveTimeoutMs(SOCKET s);
/// Keep-alive on, first probe after 15 s without traffic, then every second.
int setSocketKeepAlive(SOCKET s);

/// A blocking TCP socket connected to host:port within milliseconds (its
/// time-outs as before the call), or -1.
SOCKET ConnectWithTimeout(const char* host, uint16_t port, int milliseconds);
/// A UDP socket in out bound to address and a random port of 50000..64999;
/// returns the port, or 0 with out closed (INVALID_SOCKET) when no port
/// could be bound.
uint16_t bindRandomUdpPort(uint32_t address, SOCKET& out);
/// Kept for the callers' start/stop pairing; there is nothing to start.
int startSocketsOnce();
int stopSocketsOnce();

/// Sends Wake-on-LAN magic packets for mac (six groups separated by colons,
/// or twelve digits) to destination; false, with nothing sent, when either
/// cannot be used. Blocks for about a second.
bool SendWakeUp(const std::wstring& mac, const std::wstring& destination);
