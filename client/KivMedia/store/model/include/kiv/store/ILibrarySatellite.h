#pragma once
// The library's bus satellite as the application object holds it. The
// satellite itself lives in the service layer above the model; the
// application owns it through this interface once it is handed over.

#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"

#include <string>

class ILibrarySatellite {
public:
    virtual ~ILibrarySatellite() = default;
    /// Connects to the directory on host under the library's satellite name: 0 or the bus's failure code.
    virtual LONG connectToDirectory(const std::wstring& host) = 0;
    /// Sends an outgoing request; E_FAIL without sending once shut down.
    virtual HRESULT request(const std::wstring& destination, const std::wstring& service, const VARIANT* in,
                            VARIANT* out, VEKFLAGS flags, VARIANT* returnCode) = 0;
    /// Broadcasts that a playlist changed, without waiting.
    virtual void notifyPlaylistChanged(const std::wstring& first, const std::wstring& second) = 0;
    /// Refuses every further request and leaves the bus.
    virtual void shutdown() = 0;
};
