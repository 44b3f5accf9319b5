/*
 * Packs the parameters of directory calls into VARIANT arrays and unpacks the directory's answers.
 * A builder with an out parameter empties it first, fills a HeldVariant aside and hands that over
 * as its last step, so a failed build leaves out as VT_EMPTY. The parsers test the type of an
 * element before they use its value.
 */
#include "kiv/vek/VekDirectoryContract.h"

#include "kiv/vek/VUtil.h"
#include "kiv/platform/HeldVariant.h"

#include <stdexcept>

namespace {

// SafeArrayGetElement copies the element, so out owns what it receives; that is why the callers
// pass the variant of a HeldVariant. An index outside the array makes the call fail and gives
// false.
bool elementOf(const VARIANT& list, LONG index, VARIANT& out)
{
    return list.vt == (VT_ARRAY | VT_VARIANT) && SUCCEEDED(SafeArrayGetElement(list.parray, &index, &out));
}

bool textOf(const VARIANT& v, std::wstring& out)
{
    if (v.vt != VT_BSTR) return false;
    // A null BSTR counts as the empty string. The explicit length keeps characters that follow an
    // embedded NUL.
    out = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
    return true;
}

} // namespace

HRESULT BuildRegisterArray(VARIANT& out, const std::wstring& satelliteName, uint16_t port, const std::wstring& address,
                           const VARIANT& services, int32_t satelliteId)
{
    VariantClear(&out);
    int32_t count = 0;
    if ((services.vt & VT_ARRAY) && !(services.vt & VT_BYREF)) {
        LONG upper = 0;
        if (FAILED(SafeArrayGetUBound(services.parray, 1, &upper))) return VEK_R_BADSERVICELIST;
        // Counts as for an array that starts at index 0: an upper bound of 2 means 3 services, and
        // the -1 of an empty array gives 0. A by-reference array or a plain value keeps the count
        // at 0.
        count = upper < 0 ? 0 : upper + 1;
    }
    HeldVariant array;
    try {
        VUtil::CreateVariantArray(array.v, kRegisterElements);
        VUtil::PutElement_wstring(array.v, kRegisterName, satelliteName);
        VUtil::PutElement_wstring(array.v, kRegisterAddress, address);
        VUtil::PutElement_ushort(array.v, kRegisterPort, port);
        VUtil::PutElement_long(array.v, kRegisterOne, 1);
        VUtil::PutElement_long(array.v, kRegisterSatelliteId, satelliteId);
        VUtil::PutElement_long(array.v, kRegisterServiceCount, count);
        VUtil::PutElement_VARIANT(array.v, kRegisterServices, services);
    } catch (const VekException&) {
        return VEK_R_BUILDPARAMS;
    } catch (const std::logic_error&) {
        return VEK_R_BUILDPARAMS;
    }
    // The struct copy passes the SAFEARRAY pointer to out. VariantInit then forgets it in array.v
    // without freeing it; otherwise two variants would own the same array.
    out = array.v;
    VariantInit(&array.v);
    return S_OK;
}

// list must already be an array that has room at index. There is no try block here, so an
// exception from VUtil goes through to the caller.
void PutServiceEntry(VARIANT& list, LONG index, const std::wstring& name, const std::wstring& helpText)
{
    HeldVariant entry;
    VUtil::CreateVariantArray(entry.v, 2);
    VUtil::PutElement_wstring(entry.v, 0, name);
    VUtil::PutElement_wstring(entry.v, 1, helpText);
    VUtil::PutElement_VARIANT(list, index, entry.v);
}

HRESULT BuildGetServiceRegParams(VARIANT& out, const std::wstring& destination, const std::wstring& service,
                                 const std::wstring& requester, int32_t flags)
{
    VariantClear(&out);
    HeldVariant array;
    try {
        VUtil::CreateVariantArray(array.v, 4);
        VUtil::PutElement_wstring(array.v, 0, destination);
        VUtil::PutElement_wstring(array.v, 1, service);
        VUtil::PutElement_wstring(array.v, 2, requester);
        VUtil::PutElement_long(array.v, 3, flags);
    } catch (const VekException&) {
        return E_UNEXPECTED;
    } catch (const std::logic_error&) {
        return E_UNEXPECTED;
    }
    out = array.v;
    VariantInit(&array.v);
    return S_OK;
}

bool BuildServiceNameList(VARIANT& out, const std::vector<std::wstring>& names)
{
    VariantClear(&out);
    HeldVariant array;
    try {
        VUtil::CreateArray(array.v, VT_BSTR, static_cast<LONG>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) VUtil::PutElement_wstring(array.v, static_cast<LONG>(i), names[i]);
    } catch (const VekException&) {
        return false;
    }
    out = array.v;
    VariantInit(&array.v);
    return true;
}

// A bare VT_I4 is the satellite id alone; an array holds the key at 0 and the id at 1. An element
// that is absent or of another type leaves the caller's value as it was and the result is still
// true, so both outputs need a value beforehand.
bool ParseRegisterResult(const VARIANT& result, int32_t& satelliteId, std::wstring& directoryKey)
{
    if (result.vt == VT_I4) {
        satelliteId = result.lVal;
        return true;
    }
    if (result.vt != (VT_ARRAY | VT_VARIANT)) return false;
    HeldVariant key, id;
    if (elementOf(result, 0, key.v)) textOf(key.v, directoryKey);
    if (elementOf(result, 1, id.v) && id.v.vt == VT_I4) satelliteId = id.v.lVal;
    return true;
}

bool ParseServiceRegistration(const VARIANT& registration, VekServiceRegistration& out)
{
    HeldVariant name, host, port, text, id;
    // Filled aside and assigned at the end, so that a failure halfway leaves out untouched.
    VekServiceRegistration r;
    if (!elementOf(registration, 2, name.v) || !textOf(name.v, r.satelliteName)) return false;
    if (!elementOf(registration, 3, host.v) || !textOf(host.v, r.host)) return false;
    if (!elementOf(registration, 4, port.v) || port.v.vt != VT_UI2) return false;
    r.port = port.v.uiVal;
    if (!elementOf(registration, 5, text.v) || (text.v.vt != VT_EMPTY && !textOf(text.v, r.text))) return false;
    if (!elementOf(registration, 6, id.v) || id.v.vt != VT_I4) return false;
    r.satelliteId = id.v.lVal;
    out = r;
    return true;
}
