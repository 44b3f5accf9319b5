#pragma once
// Socket error numbers as the callers compare and print them: the Winsock
// numbers (WSAEWOULDBLOCK 10035, WSAECONNRESET 10054, ...), mapped from the
// errno values and resolver codes that Linux reports.
//
// How this differs from Windows: a descriptor that was closed reports EBADF,
// which maps to WSAENOTSOCK (10038), the error Winsock gives for a handle that
// is no socket; EPIPE (a send after either side shut the connection) maps to
// WSAESHUTDOWN (10058). An errno without a Winsock counterpart is returned as
// it stands.

namespace kiv::platform {

constexpr int kWsaSuccess = 0;
constexpr int kWsaEINTR = 10004;
constexpr int kWsaEACCES = 10013;
constexpr int kWsaEINVAL = 10022;
constexpr int kWsaEWOULDBLOCK = 10035;
constexpr int kWsaEINPROGRESS = 10036;
constexpr int kWsaENOTSOCK = 10038;
constexpr int kWsaEADDRINUSE = 10048;
constexpr int kWsaECONNABORTED = 10053;
constexpr int kWsaECONNRESET = 10054;
constexpr int kWsaENOTCONN = 10057;
constexpr int kWsaESHUTDOWN = 10058;
constexpr int kWsaETIMEDOUT = 10060;
constexpr int kWsaECONNREFUSED = 10061;
constexpr int kWsaHOST_NOT_FOUND = 11001;
constexpr int kWsaTRY_AGAIN = 11002;
constexpr int kWsaNO_RECOVERY = 11003;
constexpr int kWsaNO_DATA = 11004;

/// The Winsock number of an errno value (0 stays 0).
int winsockErrorFromErrno(int error);
/// The Winsock number of a getaddrinfo result (EAI_*); EAI_SYSTEM maps the
/// errno given.
int winsockErrorFromResolver(int eaiCode, int error = 0);
/// The Winsock number of this thread's last socket error (WSAGetLastError).
int lastWinsockError();

} // namespace kiv::platform
