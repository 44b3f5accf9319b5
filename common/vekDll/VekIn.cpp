#include "kiv/vek/VekIn.h"

#include "CVekSink.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/foundation/ResultCodes.h"

#include <vector>

namespace {

/// Why a VARIANT array cannot be read or written at index: 0 when it can.
HRESULT checkElement(const VARIANT* array, LONG index)
{
    if (!array || !(array->vt & VT_ARRAY) || array->vt & VT_BYREF || !array->parray)
        return VEK_R_BADSERVICELIST;
    // Meant for arrays of VARIANTs: any other element has another size.
    VARTYPE type = VT_EMPTY;
    if ((array->vt & VT_TYPEMASK) != VT_VARIANT || SafeArrayGetVartype(array->parray, &type) != 0 ||
        type != VT_VARIANT || SafeArrayGetDim(array->parray) != 1)
        return VEK_R_BADSERVICELIST;
    LONG lower = 0, upper = -1;
    if (SafeArrayGetLBound(array->parray, 1, &lower) != 0 || SafeArrayGetUBound(array->parray, 1, &upper) != 0)
        return VEK_R_BADSERVICELIST;
    if (index < 0 || index < lower || index > upper)
        return VEK_R_BADSERVICELIST;
    return 0;
}

std::wstring textOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

/// A VARIANT argument of invoke: the VARIANT itself, or the one it refers to.
VARIANT* variantArgument(VARIANT& argument)
{
    if (argument.vt == (VT_BYREF | VT_VARIANT))
        return static_cast<VARIANT*>(argument.byref);
    return &argument;
}

bool textArgument(const VARIANT& argument, BSTR& out)
{
    const VARIANT& value = argument.vt == (VT_BYREF | VT_VARIANT) ? *static_cast<VARIANT*>(argument.byref) : argument;
    if (value.vt != VT_BSTR)
        return false;
    out = value.bstrVal;
    return true;
}

bool numberArgument(const VARIANT& argument, LONG& out)
{
    const VARIANT& value = argument.vt == (VT_BYREF | VT_VARIANT) ? *static_cast<VARIANT*>(argument.byref) : argument;
    switch (value.vt) {
    case VT_I4:
    case VT_INT:
        out = value.lVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        out = static_cast<LONG>(value.ulVal);
        return true;
    case VT_I2:
        out = value.iVal;
        return true;
    case VT_UI2:
        out = value.uiVal;
        return true;
    case VT_UI1:
        out = value.bVal;
        return true;
    case VT_I1:
        out = value.cVal;
        return true;
    case VT_BOOL:
        out = value.boolVal ? -1 : 0;
        return true;
    default:
        return false;
    }
}

/// Writes a number result into the argument (VT_I4) or through it (VT_BYREF|VT_I4).
void putNumber(VARIANT& argument, LONG value)
{
    if (argument.vt == (VT_BYREF | VT_I4)) {
        *static_cast<LONG*>(argument.byref) = value;
        return;
    }
    VARIANT* target = variantArgument(argument);
    VariantClear(target);
    target->vt = VT_I4;
    target->lVal = value;
}

/// The current value of a number out-argument (so that an untouched one stays as it was).
LONG currentNumber(VARIANT& argument)
{
    if (argument.vt == (VT_BYREF | VT_I4))
        return *static_cast<LONG*>(argument.byref);
    LONG value = 0;
    numberArgument(argument, value);
    return value;
}

struct NameEntry {
    const wchar_t* name;
    int id;
};

const NameEntry kNames[] = {
    {L"CreateServices", VekIn::kCreateServices},
    {L"SetService", VekIn::kSetService},
    {L"VarArrayCreate", VekIn::kVarArrayCreate},
    {L"VarArrayGetElement", VekIn::kVarArrayGetElement},
    {L"VarArraySetElement", VekIn::kVarArraySetElement},
    {L"UnRegister", VekIn::kUnRegister},
    {L"Request", VekIn::kRequest},
    {L"Register", VekIn::kRegister},
    {L"GetSatelliteId", VekIn::kGetSatelliteId},
    {L"PingSatellite", VekIn::kPingSatellite},
    {L"TerminateSatellite", VekIn::kTerminateSatellite},
    {L"DirectoryPingSatellite", VekIn::kDirectoryPingSatellite},
    {L"DirectoryRegister", VekIn::kDirectoryRegister},
    {L"SetLog", VekIn::kSetLog},
    {L"AddUser", VekIn::kAddUser},
    {L"RemoveUser", VekIn::kRemoveUser},
};

} // namespace

VekIn::VekIn() : m_sink(std::make_unique<CVekSink>(this)) {}

VekIn::~VekIn()
{
    // The sink waits for the handlers in flight, which read the table below.
    m_sink.reset();
}

unsigned VekIn::advise(ServiceRequested serviceRequested, ServiceRequested2 serviceRequested2,
                       OnlineStatusUpdate onlineStatusUpdate)
{
    auto handlers = std::make_shared<Handlers>();
    handlers->serviceRequested = std::move(serviceRequested);
    handlers->serviceRequested2 = std::move(serviceRequested2);
    handlers->onlineStatusUpdate = std::move(onlineStatusUpdate);
    std::lock_guard<std::mutex> lock(m_lock);
    const unsigned cookie = m_nextCookie++;
    m_handlers.emplace(cookie, std::move(handlers));
    return cookie;
}

bool VekIn::unadvise(unsigned cookie)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_handlers.erase(cookie) > 0;
}

// --- methods -------------------------------------------------------------------

HRESULT VekIn::CreateServices(VARIANT* services, LONG count)
{
    if (!services)
        return VEK_R_BADSERVICELIST;
    try {
        return VUtil::CreateVariantArray(*services, count);
    } catch (...) {
        return VEK_R_BADSERVICELIST;
    }
}

HRESULT VekIn::SetService(VARIANT* services, LONG index, BSTR name, BSTR description)
{
    if (!services)
        return VEK_R_BADSERVICELIST;
    try {
        PutServiceEntry(*services, index, textOf(name), textOf(description));
        return 0;
    } catch (...) {
        return VEK_R_BADSERVICELIST;
    }
}

HRESULT VekIn::VarArrayCreate(VARIANT* array, LONG size)
{
    if (!array)
        return VEK_R_ARRAYCREATE;
    VariantInit(array);
    array->vt = VT_ARRAY | VT_VARIANT;
    array->parray = size < 0 ? nullptr : SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(size));
    return array->parray ? 0 : VEK_R_ARRAYCREATE;
}

HRESULT VekIn::VarArrayGetElement(VARIANT* array, LONG index, VARIANT* element)
{
    if (const HRESULT hr = checkElement(array, index))
        return hr;
    if (!element)
        return VEK_R_BUILDPARAMS;
    // Copied aside first, so that a failed copy leaves element as it was.
    VARIANT copy;
    VariantInit(&copy);
    if (SafeArrayGetElement(array->parray, &index, &copy) != 0)
        return VEK_R_BUILDPARAMS;
    VariantClear(element);
    *element = copy;
    return 0;
}

HRESULT VekIn::VarArraySetElement(VARIANT* array, LONG index, VARIANT element)
{
    if (const HRESULT hr = checkElement(array, index))
        return hr;
    return SafeArrayPutElement(array->parray, &index, &element) == 0 ? 0 : VEK_R_BUILDPARAMS;
}

HRESULT VekIn::UnRegister(VARIANT* services, VARIANT* returnCode)
{
    return m_sink->RegisterUnregister(1, 0, services, returnCode);
}

HRESULT VekIn::Request(BSTR destination, BSTR service, VARIANT parameters, VARIANT* reply, VEKFLAGS flags,
                       VARIANT* returnCode)
{
    return m_sink->Request(destination, service, parameters, reply, flags, returnCode);
}

HRESULT VekIn::Register(BSTR directory, BSTR satelliteName, VARIANT* services, VARIANT* returnCode)
{
    try {
        m_sink->SetDirectory(directory);
        m_sink->SetSatName(satelliteName);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return m_sink->RegisterUnregister(0, 0, services, returnCode);
}

HRESULT VekIn::DirectoryRegister(BSTR directory, LONG port, BSTR satelliteName, VARIANT* services, VARIANT* returnCode)
{
    try {
        m_sink->SetDirectory(directory);
        m_sink->SetSatName(satelliteName);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return m_sink->RegisterUnregister(2, port, services, returnCode);
}

HRESULT VekIn::GetSatelliteId(LONG* satelliteId) { return m_sink->GetSatelliteId(satelliteId); }

HRESULT VekIn::PingSatellite(BSTR, LONG, VEKSTATUS*) { return -1; }

HRESULT VekIn::TerminateSatellite()
{
    m_sink->TerminateSatellite();
    return 0;
}

HRESULT VekIn::DirectoryPingSatellite(BSTR, BSTR host, LONG port, LONG satelliteId, VEKSTATUS* status)
{
    return m_sink->PingSatellite(host, port, satelliteId, status);
}

HRESULT VekIn::SetLog(unsigned char*) { return 0; }

HRESULT VekIn::AddUser(BSTR user) { return m_sink->AddUser(user); }

HRESULT VekIn::RemoveUser(BSTR user) { return m_sink->RemoveUser(user); }

// --- events ------------------------------------------------------------------------

HRESULT VekIn::fireServiceRequested(bool second, SOCKET connection, BSTR source, BSTR service,
                                    const VARIANT& parameters, VARIANT* reply, int* returnCode)
{
    HRESULT result = 0;
    try {
        const std::wstring sourceText = textOf(source);
        const std::wstring serviceText = textOf(service);
        std::vector<std::shared_ptr<const Handlers>> handlers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& entry : m_handlers)
                handlers.push_back(entry.second);
        }
        VARIANT none;
        VariantInit(&none);
        VARIANT& replyValue = reply ? *reply : none;
        int ignoredCode = 0;
        int& code = returnCode ? *returnCode : ignoredCode;
        for (const auto& set : handlers) {
            // Each handler gets its own copy of the parameters.
            VARIANT copy;
            VariantInit(&copy);
            if (VariantCopy(&copy, &parameters) != 0)
                return VEK_R_FIRING;
            LONG handlerCode = code;
            HRESULT hr = 0;
            bool called = false;
            try {
                if (second && set->serviceRequested2) {
                    hr = set->serviceRequested2(connection, sourceText, serviceText, copy, replyValue, handlerCode);
                    called = true;
                } else if (!second && set->serviceRequested) {
                    hr = set->serviceRequested(sourceText, serviceText, copy, replyValue, handlerCode);
                    called = true;
                }
            } catch (...) {
                VariantClear(&copy);
                return VEK_R_FIRING;
            }
            VariantClear(&copy);
            if (called) {
                code = handlerCode;
                result = hr;
            }
        }
        if (!reply)
            VariantClear(&none);
    } catch (...) {
        return VEK_R_FIRING;
    }
    return result;
}

void VekIn::fireOnlineStatusUpdate(LONG satelliteId, VEKSTATUS status)
{
    std::vector<std::shared_ptr<const Handlers>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_handlers)
            handlers.push_back(entry.second);
    }
    for (const auto& set : handlers) {
        if (!set->onlineStatusUpdate)
            continue;
        try {
            set->onlineStatusUpdate(satelliteId, status);
        } catch (...) {
            // The result of a status event is ignored, and so is its failure.
        }
    }
}

// --- call by name ----------------------------------------------------------------

int VekIn::getIdOfName(const std::wstring& name)
{
    for (const NameEntry& entry : kNames)
        if (name == entry.name)
            return entry.id;
    return -1;
}

HRESULT VekIn::invoke(int id, VARIANT* arguments, std::size_t count)
{
    static const std::map<int, std::size_t> kCounts = {
        {kCreateServices, 2}, {kSetService, 4}, {kVarArrayCreate, 2}, {kVarArrayGetElement, 3},
        {kVarArraySetElement, 3}, {kUnRegister, 2}, {kRequest, 6}, {kRegister, 4}, {kGetSatelliteId, 1},
        {kPingSatellite, 3}, {kTerminateSatellite, 0}, {kDirectoryPingSatellite, 5}, {kDirectoryRegister, 5},
        {kSetLog, 1}, {kAddUser, 1}, {kRemoveUser, 1}};
    const auto expected = kCounts.find(id);
    if (expected == kCounts.end())
        return DISP_E_MEMBERNOTFOUND;
    if (count != expected->second || (count > 0 && !arguments))
        return DISP_E_BADPARAMCOUNT;
    VARIANT* a = arguments;
    BSTR t0 = nullptr, t1 = nullptr, t2 = nullptr;
    LONG n0 = 0, n1 = 0;
    switch (id) {
    case kCreateServices:
        if (!numberArgument(a[1], n0))
            return DISP_E_TYPEMISMATCH;
        return CreateServices(variantArgument(a[0]), n0);
    case kSetService:
        if (!numberArgument(a[1], n0) || !textArgument(a[2], t0) || !textArgument(a[3], t1))
            return DISP_E_TYPEMISMATCH;
        return SetService(variantArgument(a[0]), n0, t0, t1);
    case kVarArrayCreate:
        if (!numberArgument(a[1], n0))
            return DISP_E_TYPEMISMATCH;
        return VarArrayCreate(variantArgument(a[0]), n0);
    case kVarArrayGetElement:
        if (!numberArgument(a[1], n0))
            return DISP_E_TYPEMISMATCH;
        return VarArrayGetElement(variantArgument(a[0]), n0, variantArgument(a[2]));
    case kVarArraySetElement:
        if (!numberArgument(a[1], n0))
            return DISP_E_TYPEMISMATCH;
        return VarArraySetElement(variantArgument(a[0]), n0, *variantArgument(a[2]));
    case kUnRegister:
        return UnRegister(variantArgument(a[0]), variantArgument(a[1]));
    case kRequest:
        if (!textArgument(a[0], t0) || !textArgument(a[1], t1) || !numberArgument(a[4], n0))
            return DISP_E_TYPEMISMATCH;
        return Request(t0, t1, *variantArgument(a[2]), variantArgument(a[3]), static_cast<VEKFLAGS>(n0),
                       variantArgument(a[5]));
    case kRegister:
        if (!textArgument(a[0], t0) || !textArgument(a[1], t1))
            return DISP_E_TYPEMISMATCH;
        return Register(t0, t1, variantArgument(a[2]), variantArgument(a[3]));
    case kGetSatelliteId: {
        LONG satelliteId = currentNumber(a[0]);
        const LONG before = satelliteId;
        const HRESULT hr = GetSatelliteId(&satelliteId);
        if (satelliteId != before)
            putNumber(a[0], satelliteId);
        return hr;
    }
    case kPingSatellite:
        return -1;
    case kTerminateSatellite:
        return TerminateSatellite();
    case kDirectoryPingSatellite: {
        if (!textArgument(a[1], t1) || !numberArgument(a[2], n0) || !numberArgument(a[3], n1))
            return DISP_E_TYPEMISMATCH;
        VEKSTATUS status = static_cast<VEKSTATUS>(currentNumber(a[4]));
        const HRESULT hr = DirectoryPingSatellite(nullptr, t1, n0, n1, &status);
        putNumber(a[4], status);
        return hr;
    }
    case kDirectoryRegister:
        if (!textArgument(a[0], t0) || !numberArgument(a[1], n0) || !textArgument(a[2], t2))
            return DISP_E_TYPEMISMATCH;
        return DirectoryRegister(t0, n0, t2, variantArgument(a[3]), variantArgument(a[4]));
    case kSetLog:
        return SetLog(nullptr);
    case kAddUser:
        return AddUser(nullptr);
    case kRemoveUser:
        return RemoveUser(nullptr);
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}
