#include "kiv/streamerproxy/CKivImageProcessingInterface.h"

#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CVekCtl.h"

#include "BusValues.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace kiv::streamerproxy {

int CKivImageProcessingInterface::GetImage(const std::wstring& user, const std::wstring& imageId, int width,
                                           int height, unsigned char** data, int* length)
{
    *data = nullptr;
    *length = 0;
    unsigned char* bytes = nullptr;
    try {
        HeldVariant input, result, codes, answer;
        VUtil::CreateArray(input.v, VT_VARIANT, 11);
        VUtil::PutElement_wstring(input.v, 0, user);
        VUtil::PutElement_wstring(input.v, 1, imageId);
        VUtil::PutElement_long(input.v, 2, width);
        VUtil::PutElement_long(input.v, 3, height);
        VUtil::PutElement_bool(input.v, 4, true);
        VUtil::PutElement_bool(input.v, 5, true);
        VUtil::PutElement_wstring(input.v, 6, L"");
        VUtil::PutElement_long(input.v, 7, 0);
        VUtil::PutElement_bool(input.v, 9, true);
        VUtil::PutElement_bool(input.v, 10, false);
        if (CVekCtl::send(L"Any", L"Resize Image And Get Bytes From Id", input.v, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return -1;
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        busvalues::element(result.v, 0, answer.v);
        int size = 0;
        VUtil::GetElement_byteArray(answer.v, 1, &bytes, &size);
        if (size <= 0) {
            delete[] bytes;
            return -1;
        }
        *data = bytes;
        *length = size;
        return 0;
    } catch (const VekException& e) {
        delete[] bytes;
        logError(L"CKivImageProcessingInterface::GetImage exception: %ls", e.getMessage());
        return e.getCode();
    } catch (const std::exception& e) {
        delete[] bytes;
        logError(L"CKivImageProcessingInterface::GetImage exception: %s", e.what());
        return -1;
    }
}

int CKivImageProcessingInterface::GetThumbnail(const std::wstring& user, const std::wstring& mediumId,
                                               unsigned char** data, int* length)
{
    *data = nullptr;
    *length = 0;
    std::wstring thumbnailId;
    const int found = CKivMediaInterface::GetThumbnailId(user, mediumId, thumbnailId);
    if (found != 0)
        return found;
    return GetImage(user, thumbnailId, kThumbnailSize, kThumbnailSize, data, length);
}

} // namespace kiv::streamerproxy
