#include "kiv/platform/SocketErrors.h"

#include "kiv/platform/Socket.h"

#include <cerrno>
#include <netdb.h>

namespace kiv::platform {

int winsockErrorFromErrno(int error)
{
    switch (error) {
    case 0: return kWsaSuccess;
    case EINTR: return kWsaEINTR;
    case EACCES: return kWsaEACCES;
    case EFAULT: return 10014;
    case EINVAL: return kWsaEINVAL;
    case EMFILE: return 10024;
    case EAGAIN: return kWsaEWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return kWsaEWOULDBLOCK;
#endif
    case EINPROGRESS: return kWsaEINPROGRESS;
    case EALREADY: return 10037;
    case EBADF:
    case ENOTSOCK: return kWsaENOTSOCK;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return kWsaEADDRINUSE;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return kWsaECONNABORTED;
    case ECONNRESET: return kWsaECONNRESET;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return kWsaENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return kWsaESHUTDOWN;
    case ETIMEDOUT: return kWsaETIMEDOUT;
    case ECONNREFUSED: return kWsaECONNREFUSED;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOMEM: return 8;
    default: return error;
    }
}

int winsockErrorFromResolver(int eaiCode, int error)
{
    switch (eaiCode) {
    case 0: return kWsaSuccess;
    case EAI_NONAME: return kWsaHOST_NOT_FOUND;
    case EAI_AGAIN: return kWsaTRY_AGAIN;
    case EAI_FAIL: return kWsaNO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNO_DATA;
#endif
    case EAI_MEMORY: return 8;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 10109;
    case EAI_BADFLAGS: return kWsaEINVAL;
    case EAI_SYSTEM: return winsockErrorFromErrno(error);
    default: return kWsaNO_RECOVERY;
    }
}

int lastWinsockError() { return winsockErrorFromErrno(socketLastError()); }

} // namespace kiv::platform
