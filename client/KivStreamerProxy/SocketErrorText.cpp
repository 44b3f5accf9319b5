#include "kiv/streamerproxy/SocketErrorText.h"

namespace kiv::streamerproxy {

namespace {

struct ErrorText {
    int32_t code;
    const wchar_t* text;
};

// Searched in this order.
constexpr ErrorText kErrorTexts[] = {
    {0, L"Success"},
    {10004, L"Interrupted system call"},
    {10013, L"Permission denied"},
    {10014, L"Bad address"},
    {10022, L"Invalid argument"},
    {10024, L"Too many open files"},
    {10035, L"Resource temporarily unavailable"},
    {10036, L"Operation in progress"},
    {10037, L"Operation already in progress"},
    {10038, L"Not a valid socket"},
    {10039, L"Destination address required"},
    {10040, L"Message / buffer too long"},
    {10041, L"Protocol type wrong for socket"},
    {10042, L"Bad protocol option"},
    {10043, L"Protocol not supported"},
    {10044, L"Socket type not supported"},
    {10045, L"Operation not supported"},
    {10046, L"Protocol family not supported"},
    {10047, L"Address family not supported"},
    {10048, L"Address already in use"},
    {10049, L"Cannot assign requested address"},
    {10050, L"Network is down"},
    {10051, L"Network is unreachable"},
    {10052, L"Network dropped connection on reset"},
    {10053, L"Software caused connection abort"},
    {10054, L"Connection reset by peer"},
    {10055, L"No buffer space available"},
    {10056, L"Socket is already connected"},
    {10057, L"Socket is not connected"},
    {10058, L"Cannot send after socket shutdown"},
    {10060, L"Connection timed out"},
    {10061, L"Connection refused"},
    {10064, L"Host is down"},
    {10065, L"No route to host"},
    {10067, L"Too many processes"},
    {10091, L"Network subsystem is unavailable"},
    {10092, L"Winsock.dll version out of range"},
    {10093, L"Successful WSAStartup not yet performed"},
    {10101, L"Graceful shutdown in progress"},
    {10109, L"Class type not found"},
    {11001, L"Host not found"},
    {11002, L"Nonauthoritative host not found"},
    {11003, L"Non Recoverable error"},
    {11004, L"Valid name, no data record of requested type."},
    {6, L"Invalid Handle"},
    {87, L"Invalid Parameter"},
    {996, L"Overlapped I/O event object not in signaled state."},
    {997, L"Overlapped operations will complete later"},
    {8, L"Not enough memory available"},
    {995, L"Overlapped operation aborted"},
};
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == 50, "the table has 50 entries");

} // namespace

std::wstring GetSocketErrorText(int32_t code)
{
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return L"Unknown Error";
}

} // namespace kiv::streamerproxy
