#include "kiv/contracts/StartUpload.h"

#include "kiv/vek/VUtil.h"

namespace {

constexpr VARTYPE kBytes = VT_ARRAY | VT_UI1;
constexpr VARTYPE kSignedBytes = VT_ARRAY | VT_I1;

// The exception texts below are the ones the service has always answered with.
std::wstring textAt(const VARIANT& in, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(in, index, element.v);
    VUtil::checkType(element.v, VT_BSTR, L"CKivFileManager");
    return VUtil::GetElementWString(in, index);
}

int32_t longAt(const VARIANT& in, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(in, index, element.v);
    VUtil::checkType(element.v, VT_I4, L"CKivFileManager");
    return element.v.lVal;
}

} // namespace

void StartUploadRequest::encode(VARIANT& in) const
{
    const bool withShares = shares.v.vt != VT_EMPTY;
    const LONG count = standalone ? 10 : withShares ? 9 : 8;
    VariantClear(&in);
    VUtil::CreateArray(in, VT_VARIANT, count);
    VUtil::PutElement_wstring(in, 0, login);
    VUtil::PutElement_long(in, 1, uploadId);
    VUtil::PutElement_wstring(in, 2, destination);
    VUtil::PutElement_long(in, 3, kind);
    VUtil::PutElement_VARIANT(in, 4, properties.v);
    VUtil::PutElement_long(in, 5, disposition);
    VUtil::PutElement_long(in, 6, unused);
    VUtil::PutElement_VARIANT(in, 7, firstBytes.v);
    if (count > 8)
        VUtil::PutElement_VARIANT(in, 8, shares.v);
    if (count > 9)
        VUtil::PutElement_bool(in, 9, standalone);
}

void StartUploadRequest::decode(const VARIANT& in)
{
    const LONG count = VUtil::checkArrayType(in, VT_VARIANT, 8, true, L"CKivFileManager::StartUpload");
    login = textAt(in, 0);
    uploadId = longAt(in, 1);
    destination = textAt(in, 2);
    kind = longAt(in, 3);
    disposition = longAt(in, 5);
    unused = 0;
    VariantClear(&properties.v);
    VUtil::GetElement_VARIANT(in, 4, properties.v);
    VariantClear(&firstBytes.v);
    VUtil::GetElement_VARIANT(in, 7, firstBytes.v);
    if (firstBytes.v.vt != kBytes && firstBytes.v.vt != kSignedBytes)
        throw NotBytes(firstBytes.v.vt);
    VariantClear(&shares.v);
    if (count > 8)
        VUtil::GetElement_VARIANT(in, 8, shares.v);
    standalone = false;
    if (count > 9) {
        HeldVariant flag;
        VUtil::GetElement_VARIANT(in, 9, flag.v);
        VUtil::checkType(flag.v, VT_BOOL, L"CKivFileManager::StartUpload");
        standalone = flag.v.boolVal == VARIANT_TRUE;
    }
}
