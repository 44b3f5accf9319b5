#pragma once
// A named endpoint of the bus. A module derives its satellite from this
// class, declares its services in DeclareServices, connects to the directory
// ("127.0.0.1", or a host with ":port"), answers requests for its services on
// its own port and sends requests to the services of other satellites.
//
// Handlers run on the bus's connection threads (up to 200 at a time), so they
// must be thread-safe. The service table is guarded by a read/write lock:
// handlers run under its read side, so a handler must not add or remove
// services itself.

#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatelliteDelegate.h"
#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <memory>

class CBBLog;
class VekSatelliteImpl;

class VEK_EXPORT VekSatellite {
public:
    /// Unconnected, with empty tables.
    VekSatellite();
    /// Disconnects, then frees the implementation.
    virtual ~VekSatellite();
    VekSatellite(const VekSatellite&) = delete;
    VekSatellite& operator=(const VekSatellite&) = delete;

    /// Connects to the directory at address ("host" or "host:port") under
    /// name and registers the declared services: 0, or the failure code.
    virtual LONG Connect(const wchar_t* address, const wchar_t* name);
    /// Connects to the directory that announces user; 404 when none does within 25000 ms.
    /// No module here calls it: it is part of the bus library's exported
    /// satellite interface, and keeps its place in the virtual table.
    virtual LONG ConnectUser(const wchar_t* user, const wchar_t* name);
    /// Withdraws the services and closes the bus connection.
    virtual void Disconnect();
    /// Sends a request to destination (a satellite name or "ALL"); one result
    /// and return code per destination. 1 when not connected.
    virtual LONG Request(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                         VEKFLAGS flags, VARIANT* returnCodes);
    /// Asks the satellite at host:port whether its id is satelliteId.
    virtual LONG DirectoryPingSatellite(const wchar_t* unused, const wchar_t* host, uint16_t port, int satelliteId,
                                        VEKSTATUS* status);
    /// The id the directory gave this satellite; 0x80060003 when not connected.
    virtual LONG GetSatelliteId(int* satelliteId);
    /// Starts watching a service's availability.
    virtual LONG AddServiceAvailabilityListener(const wchar_t* service);
    /// Stops watching a service's availability.
    virtual LONG RemoveServiceAvailabilityListener(const wchar_t* service);

    /// The satellite has a bus connection.
    bool isConnected() const;
    /// The name it connected under (empty before).
    const wchar_t* getSatelliteName() const;
    /// Port of its own server socket; 0 when not connected.
    unsigned getSatellitePort() const;

    /// Makes logger the bus library's logger for every satellite of the
    /// process; only a weak reference is kept.
    static void setLogger(const std::shared_ptr<CBBLog>& logger);
    /// The same for a logger handed over by value.
    static void setLogger(std::shared_ptr<CBBLog>&& logger);

protected:
    /// Declares the services (AddService); called once during each connection.
    virtual void DeclareServices() = 0;
    /// Registers the declared services not yet registered; 1 when not connected.
    virtual LONG RegisterServices();
    /// Withdraws the services marked for it (all registered ones with all); 1 when not connected.
    virtual LONG UnregisterServices(bool all);
    /// Stores or replaces a service; the satellite owns handler from now on.
    virtual void AddService(const wchar_t* name, const wchar_t* helpText, VekSatelliteDelegateGeneric* handler);
    /// AddService with a plain function.
    virtual void AddService_function(const wchar_t* name, const wchar_t* helpText, VekSatelliteDelegateFunction::Function function);
    /// Marks a service for withdrawal; it answers until the withdrawal succeeded.
    virtual void RemoveService(const wchar_t* name);
    /// Called for every incoming request; the default dispatches to the services and returns 0.
    virtual LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                                    VARIANT* result, int* returnCode);
    /// A watched service became available (1) or went away.
    virtual void OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available);
    /// The directory's status as this satellite sees it changed; the default returns 0.
    virtual LONG OnStatusChange(int satelliteId, VEKSTATUS status);

private:
    friend class VekSatelliteImpl;
    std::unique_ptr<VekSatelliteImpl> m_impl;
};
