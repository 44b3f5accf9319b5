#pragma once
// The part of a VekIn's bus sink that keeps the names given at registration
// (directory and satellite) and declares the bus operations a sink offers.

#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"

#include <mutex>

class AbstractCSinkVek {
public:
    AbstractCSinkVek() = default;
    virtual ~AbstractCSinkVek();
    AbstractCSinkVek(const AbstractCSinkVek&) = delete;
    AbstractCSinkVek& operator=(const AbstractCSinkVek&) = delete;

    /// Store copies (the previous copy is freed); std::bad_alloc without memory.
    virtual void SetDirectory(BSTR directory);
    virtual void SetSatName(BSTR satelliteName);
    /// Copies the caller frees (null when nothing was stored).
    virtual BSTR GetDirectory();
    virtual BSTR GetSatName();

    /// mode 0 register, 1 unregister, 2 register and use the second request event.
    virtual HRESULT RegisterUnregister(int mode, LONG port, VARIANT* services, VARIANT* returnCode) = 0;
    virtual HRESULT Request(BSTR destination, BSTR service, VARIANT parameters, VARIANT* reply, VEKFLAGS flags,
                            VARIANT* returnCode) = 0;
    virtual HRESULT PingSatellite(BSTR host, LONG port, LONG satelliteId, VEKSTATUS* status) = 0;

private:
    static void store(BSTR& slot, BSTR value);

    std::mutex m_namesLock;
    BSTR m_directory{nullptr};
    BSTR m_satelliteName{nullptr};
};
