#include "kiv/tunercapture/CVekAtl.h"

#include "kiv/tunercapture/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace {

constexpr const wchar_t* kLibrary = L"KivMediaV2";
constexpr const wchar_t* kSource = L"TunerCapture";

/// Element 2 of both requests: [login], left empty without a login.
void putLogin(VARIANT& input, const std::wstring& login)
{
    if (login.empty())
        return;
    HeldVariant logins;
    VUtil::CreateVariantArray(logins.v, 1);
    VUtil::PutElement_wstring(logins.v, 0, login);
    VUtil::PutElement_VARIANT(input, 2, logins.v);
}

} // namespace

int CVekAtl::AddMedium(VekHelper* bus, const std::wstring& login, const std::wstring& path,
                       const std::wstring& mediaType, const std::wstring& mimeType, const std::wstring& title,
                       std::wstring& kivMediumId, bool flag)
{
    if (path.empty() || mediaType.empty() || !bus)
        return 1;
    HeldVariant input, pairs, output;
    VUtil::CreateVariantArray(input.v, 4);
    VUtil::PutElement_wstring(input.v, 0, kSource);
    VUtil::CreateVariantArray(pairs.v, 4);
    const std::pair<const wchar_t*, const std::wstring*> fields[] = {
        {L"path", &path}, {L"mediaType", &mediaType}, {L"mimeType", &mimeType}, {L"title", &title}};
    for (LONG i = 0; i < 4; ++i)
        if (!fields[i].second->empty())
            VUtil::PutPair(pairs.v, i, fields[i].first, *fields[i].second);
    VUtil::PutElement_VARIANT(input.v, 1, pairs.v);
    putLogin(input.v, login);
    VUtil::PutElement_bool(input.v, 3, flag);

    const int result = bus->sendRequest(kLibrary, L"AddMedium", input.v, &output.v, 0);
    if (result != 0) {
        logError(L"CVekAtl::AddMedium vek call failed 0x%x", static_cast<unsigned>(result));
        return result;
    }
    try {
        kivMediumId = VUtil::GetElementWString(output.v, 0);
    } catch (const VekException& error) {
        logError(L"CVekAtl::AddMedium outparams malformated %ls", error.getMessage());
        return 1;
    }
    return 0;
}

int CVekAtl::RemoveImportedMedium(VekHelper* bus, const std::wstring& login, const std::wstring& kivMediumId,
                                  bool flag)
{
    if (!bus)
        return 1;
    HeldVariant input, medium, output;
    VUtil::CreateVariantArray(input.v, 5);
    VUtil::PutElement_wstring(input.v, 0, kSource);
    VUtil::CreateVariantArray(medium.v, 1);
    VUtil::PutPair(medium.v, 0, L"kivMediumId", kivMediumId);
    VUtil::PutElement_VARIANT(input.v, 1, medium.v);
    putLogin(input.v, login);
    VUtil::PutElement_bool(input.v, 3, false);
    VUtil::PutElement_bool(input.v, 4, flag);
    const int result = bus->sendRequest(kLibrary, L"RemoveImportedMedium", input.v, &output.v, 0);
    if (result != 0)
        logError(L"RemoveImportedMedium vek request: %x", static_cast<unsigned>(result));
    return result;
}
