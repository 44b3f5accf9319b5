#pragma once
// One bus satellite for outside callers (scripts, programs that do not derive
// a VekSatellite): register services with a directory, send requests, answer
// incoming requests through event handlers, ping satellites. Each object owns
// one bus connection. Nothing registers the class anywhere; callers create it
// directly, or reach its methods by name through getIdOfName and invoke.
//
// Every method returns the bus's own codes as an HRESULT and never throws.
// Event handlers run on the bus's connection threads (several at once) and on
// the thread that reports a directory status change: they must be
// thread-safe. A handler may not call terminateSatellite of its own object.

#include "kiv/vek/VekException.h"
#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/Socket.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CVekSink;

class VEK_EXPORT VekIn {
public:
    /// Method identifiers of the call-by-name table (12 is not used).
    enum DispId {
        kCreateServices = 3,
        kSetService = 4,
        kVarArrayCreate = 5,
        kVarArrayGetElement = 6,
        kVarArraySetElement = 7,
        kUnRegister = 8,
        kRequest = 9,
        kRegister = 10,
        kGetSatelliteId = 11,
        kPingSatellite = 13,
        kTerminateSatellite = 14,
        kDirectoryPingSatellite = 15,
        kDirectoryRegister = 16,
        kSetLog = 17,
        kAddUser = 18,
        kRemoveUser = 19,
    };
    /// Event identifiers.
    enum EventId { kServiceRequestedEvent = 1, kStatusRequestedEvent = 2, kServiceRequested2Event = 3, kOnlineStatusUpdateEvent = 4 };

    /// An incoming request: the source satellite, the service, a copy of the
    /// parameters, the reply to fill and the return code to set. The result
    /// of the last handler called is the request's HRESULT.
    using ServiceRequested = std::function<HRESULT(const std::wstring& source, const std::wstring& service,
                                                   const VARIANT& parameters, VARIANT& reply, LONG& returnCode)>;
    /// The same after directoryRegister, with the connection's socket first.
    using ServiceRequested2 = std::function<HRESULT(SOCKET connection, const std::wstring& source,
                                                    const std::wstring& service, const VARIANT& parameters,
                                                    VARIANT& reply, LONG& returnCode)>;
    /// A directory status change: the satellite id and the new status.
    using OnlineStatusUpdate = std::function<void(LONG satelliteId, VEKSTATUS status)>;

    /// Creates the bus connection; nothing is registered yet.
    VekIn();
    /// Ends the bus connection as terminateSatellite does.
    ~VekIn();
    VekIn(const VekIn&) = delete;
    VekIn& operator=(const VekIn&) = delete;

    // --- event handlers -----------------------------------------------------
    /// Adds one set of handlers (any may be empty); returns its cookie (> 0).
    unsigned advise(ServiceRequested serviceRequested, ServiceRequested2 serviceRequested2 = nullptr,
                    OnlineStatusUpdate onlineStatusUpdate = nullptr);
    /// Drops the handlers of cookie; false when there are none.
    bool unadvise(unsigned cookie);

    // --- methods --------------------------------------------------------------
    /// services becomes a list of count VARIANTs (its old content is not
    /// released): 0, or 0x2000A when it cannot be made.
    HRESULT CreateServices(VARIANT* services, LONG count);
    /// Stores [name, description] at index: 0, or 0x2000A.
    HRESULT SetService(VARIANT* services, LONG index, BSTR name, BSTR description);
    /// array becomes a VARIANT array of size elements (its old content is not
    /// released): 0, or 0x20014 (array then has the array type and no array).
    HRESULT VarArrayCreate(VARIANT* array, LONG size);
    /// Copies element index of a VARIANT array: 0; 0x2000A for no array, an
    /// array of another element type or an index out of range (nothing is
    /// copied); 0x20001 when the copy fails.
    HRESULT VarArrayGetElement(VARIANT* array, LONG index, VARIANT* element);
    /// Stores a copy of element at index, with the checks and codes of VarArrayGetElement.
    HRESULT VarArraySetElement(VARIANT* array, LONG index, VARIANT element);
    HRESULT UnRegister(VARIANT* services, VARIANT* returnCode);
    /// The outcome is in reply and returnCode; the result is the bus's.
    HRESULT Request(BSTR destination, BSTR service, VARIANT parameters, VARIANT* reply, VEKFLAGS flags,
                    VARIANT* returnCode);
    /// Registers with the directory on its configured port.
    HRESULT Register(BSTR directory, BSTR satelliteName, VARIANT* services, VARIANT* returnCode);
    /// Always 0; satelliteId stays untouched without a bus connection.
    HRESULT GetSatelliteId(LONG* satelliteId);
    /// Not supported: -1.
    HRESULT PingSatellite(BSTR satelliteName, LONG satelliteId, VEKSTATUS* status);
    /// Ends the bus connection for good; every later bus call answers 0x20003.
    HRESULT TerminateSatellite();
    HRESULT DirectoryPingSatellite(BSTR satelliteName, BSTR host, LONG port, LONG satelliteId, VEKSTATUS* status);
    /// Registers with the directory at port; incoming requests then go to the
    /// ServiceRequested2 handlers instead of the ServiceRequested ones.
    HRESULT DirectoryRegister(BSTR directory, LONG port, BSTR satelliteName, VARIANT* services, VARIANT* returnCode);
    /// Does nothing: 0.
    HRESULT SetLog(unsigned char* log);
    /// Not supported: -1.
    HRESULT AddUser(BSTR user);
    HRESULT RemoveUser(BSTR user);

    // --- call by name -----------------------------------------------------------
    /// The identifier of a method name (exact spelling); -1 when unknown.
    static int getIdOfName(const std::wstring& name);
    /// Calls method id with count arguments in the method's order. An
    /// argument for a VARIANT* parameter is used in place, or followed when it
    /// is VT_BYREF|VT_VARIANT; a LONG* or VEKSTATUS* parameter is written as
    /// VT_I4 into the argument, or through it when it is VT_BYREF|VT_I4; text
    /// parameters take VT_BSTR, numbers anything that reads as VT_I4.
    /// Unknown id: 0x80020003; wrong count: 0x8002000E; wrong type: 0x80020005.
    HRESULT invoke(int id, VARIANT* arguments, std::size_t count);

    // --- what the bus connection reports (called by the connection's sink) ---
    /// Fires one incoming request; returns its HRESULT.
    HRESULT fireServiceRequested(bool second, SOCKET connection, BSTR source, BSTR service, const VARIANT& parameters,
                                 VARIANT* reply, int* returnCode);
    void fireOnlineStatusUpdate(LONG satelliteId, VEKSTATUS status);

private:
    struct Handlers {
        ServiceRequested serviceRequested;
        ServiceRequested2 serviceRequested2;
        OnlineStatusUpdate onlineStatusUpdate;
    };
    /// Guards the handler table only while one set is taken from it.
    std::mutex m_lock;
    std::map<unsigned, std::shared_ptr<const Handlers>> m_handlers;
    unsigned m_nextCookie{1};
    std::unique_ptr<CVekSink> m_sink;
};
