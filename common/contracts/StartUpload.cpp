#include "kiv/contracts/StartUpload.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

namespace kiv::contracts {

namespace {

constexpr LONG kRequestSlots = 8;
constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;
constexpr VARTYPE kSignedBytes = VT_ARRAY | VT_I1;

// The failures' texts are the ones the service has always answered with.
std::wstring textAt(const VARIANT& wire, LONG index) { return VUtil::GetTypedElementWString(wire, index, L"CKivFileManager"); }

LONG longAt(const VARIANT& wire, LONG index) { return VUtil::GetTypedElement_long(wire, index, L"CKivFileManager"); }

} // namespace

void encode(const StartUploadRequest& request, VARIANT& out)
{
    const bool withShares = request.shares.get().vt != VT_EMPTY;
    const LONG count = request.standalone ? kRequestSlots + 2 : withShares ? kRequestSlots + 1 : kRequestSlots;
    HeldVariant wire;
    VUtil::CreateArray(wire.v, VT_VARIANT, count);
    VUtil::PutElement_wstring(wire.v, 0, request.login);
    VUtil::PutElement_long(wire.v, 1, request.uploadId);
    VUtil::PutElement_wstring(wire.v, 2, request.destination);
    VUtil::PutElement_long(wire.v, 3, request.kind);
    VUtil::PutElement_VARIANT(wire.v, 4, request.properties.get());
    VUtil::PutElement_long(wire.v, 5, request.disposition);
    VUtil::PutElement_long(wire.v, 6, request.unused);
    VUtil::PutElement_VARIANT(wire.v, 7, request.firstBytes.get());
    if (count > kRequestSlots)
        VUtil::PutElement_VARIANT(wire.v, 8, request.shares.get());
    if (count > kRequestSlots + 1)
        VUtil::PutElement_bool(wire.v, 9, request.standalone);
    VariantClear(&out);
    out = wire.v;
    VariantInit(&wire.v);
}

void decode(const VARIANT& wire, StartUploadRequest& request)
{
    const LONG count = VUtil::checkArrayType(wire, VT_VARIANT, kRequestSlots, true, L"CKivFileManager::StartUpload");
    request.login = textAt(wire, 0);
    request.uploadId = longAt(wire, 1);
    request.destination = textAt(wire, 2);
    request.kind = longAt(wire, 3);
    request.disposition = longAt(wire, 5);
    request.unused = 0;
    VUtil::GetElement_VARIANT(wire, 4, request.properties.edit());
    VUtil::GetElement_VARIANT(wire, 7, request.firstBytes.edit());
    const VARTYPE bytes = request.firstBytes.get().vt;
    if (bytes != kBytes && bytes != kSignedBytes)
        throw StartUploadRequest::NotBytes(bytes);
    request.shares = WireValue();
    if (count > kRequestSlots)
        VUtil::GetElement_VARIANT(wire, 8, request.shares.edit());
    request.standalone = false;
    if (count > kRequestSlots + 1) {
        HeldVariant flag;
        VUtil::GetElement_VARIANT(wire, 9, flag.v);
        VUtil::checkType(flag.v, VT_BOOL, L"CKivFileManager::StartUpload");
        request.standalone = flag.v.boolVal == VARIANT_TRUE;
    }
}

} // namespace kiv::contracts
