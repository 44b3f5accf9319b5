#include "kiv/launcher/WebcamManager.h"
#include "kiv/launcher/KivBusCall.h"
#include "kiv/launcher/KivMediaInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace {

const wchar_t* const kMedia = L"KivMediaV2";
const wchar_t* const kWebType = L"tv.webcam.web";

/// Sends the request and checks the library's return code.
void request(const KivBusCall& call, const wchar_t* service, const VARIANT& input)
{
    HeldVariant result, codes;
    call.send(kMedia, service, input, &result.v, VEK_NOFLAGS, &codes.v);
    VUtil::CheckSingleRetcode(codes.v, nullptr);
}

/// An array holding one text.
void single(HeldVariant& array, const std::wstring& text)
{
    VUtil::CreateArray(array.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(array.v, 0, text);
}

/// The parameters every media change ends with: 1, "", 0, 50 from index first.
void putTail(VARIANT& input, LONG first)
{
    VUtil::PutElement_long(input, first, 1);
    VUtil::PutElement_wstring(input, first + 1, std::wstring());
    VUtil::PutElement_long(input, first + 2, 0);
    VUtil::PutElement_long(input, first + 3, 50);
}

/// Sends service with [login, [id], third, 1, "", 0, 50] and checks the return code.
void requestForMedium(const KivBusCall& call, const wchar_t* service, const std::wstring& login, const std::wstring& id,
                      const VARIANT& third)
{
    HeldVariant input, ids;
    single(ids, id);
    VUtil::CreateArray(input.v, VT_VARIANT, 7);
    VUtil::PutElement_wstring(input.v, 0, login);
    VUtil::PutElement_VARIANT(input.v, 1, ids.v);
    VUtil::PutElement_VARIANT(input.v, 2, third);
    putTail(input.v, 3);
    request(call, service, input.v);
}

} // namespace

void WebcamManager::requireSatellite(const wchar_t* where) const
{
    if (m_satellite)
        return;
    logError(L"%ls vek pointer is NULL", where);
    throw KivAPIException(L"Vek pointer is NULL");
}

std::list<Webcam> WebcamManager::getWebcams(const std::wstring& login) const
{
    const wchar_t* const where = L"[WebcamManager::getWebcams]";
    requireSatellite(where);
    const KivBusCall call(m_satellite, where);
    return call.run([&] {
        kiv::contracts::SearchMediaAnswer answer;
        KivMediaInterface(m_satellite).search(where, login, L"mediaType=\"tv.webcam\"", L"title,mediaType,path", 50, answer);
        // Filled locally: a failure part-way drops what was read so far.
        std::list<Webcam> webcams;
        const VARIANT& items = answer.items.get();
        const LONG count = VUtil::GetArrayLengthEmpty(items);
        if (count == 0)
            logInfo(L"[WebcamManager::getWebcams] no webcam found");
        for (LONG i = 0; i < count; ++i) {
            HeldVariant item;
            VUtil::GetElement_VARIANT(items, i, item.v);
            if (VUtil::GetArrayLengthEmpty(item.v) == 0) {
                logInfo(L"[WebcamManager::getWebcams] no webcam found (empty result)");
                continue;
            }
            Webcam webcam(VUtil::GetElementStdStr(item.v, 0));
            webcam.setName(VUtil::GetElementStdStr(item.v, 1));
            if (VUtil::GetElementStdStr(item.v, 2) == kWebType)
                webcam.setUrl(VUtil::GetElementStdStr(item.v, 3));
            webcams.push_back(std::move(webcam));
        }
        return webcams;
    });
}

void WebcamManager::addIPWebcam(const std::wstring& login, const Webcam& webcam) const
{
    const wchar_t* const where = L"[WebcamManager::addIPWebcam]";
    requireSatellite(where);
    const KivBusCall call(m_satellite, where);
    call.run([&] {
        HeldVariant input, media, medium, logins;
        VUtil::CreateArray(medium.v, VT_VARIANT, 3);
        VUtil::PutPair(medium.v, 0, L"title", webcam.getName());
        VUtil::PutPair(medium.v, 1, L"path", webcam.getUrl());
        VUtil::PutPair(medium.v, 2, L"mediaType", kWebType);
        VUtil::CreateArray(media.v, VT_VARIANT, 1);
        VUtil::PutElement_VARIANT(media.v, 0, medium.v);
        single(logins, login);
        VUtil::CreateArray(input.v, VT_VARIANT, 7);
        VUtil::PutElement_wstring(input.v, 0, L"web");
        VUtil::PutElement_VARIANT(input.v, 1, media.v);
        VUtil::PutElement_VARIANT(input.v, 2, logins.v);
        putTail(input.v, 3);
        request(call, L"AddMedia", input.v);
    });
}

void WebcamManager::editWebcam(const std::wstring& login, const Webcam& webcam) const
{
    const wchar_t* const where = L"[WebcamManager::editWebcam]";
    requireSatellite(where);
    const KivBusCall call(m_satellite, where);
    call.run([&] {
        HeldVariant attributes;
        VUtil::CreateArray(attributes.v, VT_VARIANT, 2);
        VUtil::PutPair(attributes.v, 0, L"title", webcam.getName());
        // A local webcam keeps its device path: the second pair stays empty.
        if (webcam.isIP())
            VUtil::PutPair(attributes.v, 1, L"path", webcam.getUrl());
        requestForMedium(call, L"SetMediaAttributes", login, webcam.getId(), attributes.v);
    });
}

void WebcamManager::removeWebcam(const std::wstring& login, const Webcam& webcam) const
{
    const wchar_t* const where = L"[WebcamManager::removeWebcam]";
    requireSatellite(where);
    const KivBusCall call(m_satellite, where);
    call.run([&] {
        HeldVariant none;
        none.v.vt = VT_I4;
        none.v.lVal = 0;
        requestForMedium(call, L"DeleteMedia", login, webcam.getId(), none.v);
    });
}
