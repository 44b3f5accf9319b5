#pragma once
// What the bus sends the directory satellite "MainRegister" and what it
// relies on in the answers: service names, the parameter arrays of its
// services and the readers of its results.

#include "kiv/vek/VekTypes.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <vector>

/// The directory satellite and where it is found.
constexpr const wchar_t* kVekDirectoryName = L"MainRegister";
constexpr uint16_t kVekDirectoryPort = 29831;
constexpr const wchar_t* kVekConfigKey = L"Software\\Dorvane\\Kiv\\Config";
constexpr const wchar_t* kVekDirectoryPortValue = L"vek.directory.port";

/// Services of the directory.
constexpr const wchar_t* kVekServiceRegister = L"Register";
constexpr const wchar_t* kVekServiceUnRegister = L"UnRegister";
constexpr const wchar_t* kVekServiceRemoveSatellite = L"RemoveSatellite";
constexpr const wchar_t* kVekServiceGetServiceReg = L"GetServiceReg";
constexpr const wchar_t* kVekServiceAddListener = L"AddServiceAvailabilityListener";
constexpr const wchar_t* kVekServiceRemoveListener = L"RemoveServiceAvailabilityListener";
/// Service the directory calls on satellites that listen.
constexpr const wchar_t* kVekServiceAvailabilityChanged = L"OnServiceAvailabilityChanged";
/// Destination name of a request to every satellite that offers a service.
constexpr const wchar_t* kVekDestinationAll = L"ALL";

/// Elements of the 7-element parameter array of Register, UnRegister and RemoveSatellite.
enum VekRegisterIndex { kRegisterName = 0, kRegisterAddress, kRegisterPort, kRegisterOne, kRegisterSatelliteId, kRegisterServiceCount,
                        kRegisterServices, kRegisterElements };

/// One registration of a GetServiceReg result (the elements the bus reads).
struct VekServiceRegistration {
    std::wstring satelliteName; ///< element 2
    std::wstring host;          ///< element 3
    uint16_t port{0};           ///< element 4
    std::wstring text;          ///< element 5 (a string or empty)
    int32_t satelliteId{0};     ///< element 6
};

/// The parameters of Register, UnRegister and RemoveSatellite into out
/// (cleared first): 0, 0x2000A when services is an array whose bounds cannot
/// be read, 0x20001 when the array cannot be filled.
HRESULT BuildRegisterArray(VARIANT& out, const std::wstring& satelliteName, uint16_t port, const std::wstring& address,
                           const VARIANT& services, int32_t satelliteId);
/// Stores [name, help text] at index of a list of services; throws
/// VekInvalidParameterException when it cannot.
void PutServiceEntry(VARIANT& list, LONG index, const std::wstring& name, const std::wstring& helpText);
/// The parameters of GetServiceReg into out (cleared first): 0, or
/// E_UNEXPECTED when they cannot be built.
HRESULT BuildGetServiceRegParams(VARIANT& out, const std::wstring& destination, const std::wstring& service,
                                 const std::wstring& requester, int32_t flags);
/// The service names of Add/RemoveServiceAvailabilityListener as a VT_BSTR
/// array into out (cleared first); false when it cannot be built.
bool BuildServiceNameList(VARIANT& out, const std::vector<std::wstring>& names);
/// Reads a Register result: a VT_I4 satellite id, or [server id, satellite
/// id]; each output is set only when present with its type. False for
/// another shape.
bool ParseRegisterResult(const VARIANT& result, int32_t& satelliteId, std::wstring& directoryKey);
/// Reads one registration of a GetServiceReg result; false when an element
/// is missing or of the wrong type.
bool ParseServiceRegistration(const VARIANT& registration, VekServiceRegistration& out);
