// The schedule manager's requests that use no member state: the tuner
// count of the streaming service and the thumbnails of the image service.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/PVRVek.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

namespace {

// Turns a missing recorder and a failed send into a VekException, so callers treat them like a
// malformed answer, in one handler.
void request(const wchar_t* service, const VARIANT& input, VARIANT& output)
{
    PVRVek* pvr = PVRVek::instance();
    if (!pvr)
        throw VekException(L"the recorder is not running");
    HeldVariant codes;
    const LONG sent = pvr->satellite().Request(L"any", service, input, &output, VEK_NOFLAGS, &codes.v);
    if (sent != 0)
        throw VekException((L"the request was not sent: " + std::to_wstring(sent)).c_str());
    VUtil::CheckSingleRetcode(codes.v, service);
}

/// The one satellite's answer of a request's output.
void answerOf(const VARIANT& output, VARIANT& answer) { VUtil::GetElement_VARIANT(output, 0, answer); }

} // namespace

// Counts tuners by the text at index 2 of each entry: entries with A, A and B give A = 2 and B =
// 1. Errors are logged and not passed on.
void Schedules::GetNumberOfTuners(std::map<std::wstring, int>& tuners)
{
    try {
        HeldVariant input, output, answer;
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        request(L"GetTVInfo", input.v, output.v);
        answerOf(output.v, answer.v);
        const LONG count = VUtil::GetElement_long(answer.v, 0);
        // Emptied only once the answer has given its count, so a failed request leaves the
        // caller's old numbers in place.
        tuners.clear();
        // Element 0 is the count itself, so the entries run from 1 to count inclusive.
        for (LONG i = 1; i <= count; ++i) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(answer.v, i, entry.v);
            tuners[VUtil::GetElementWString(entry.v, 2)] += 1;
        }
    } catch (const VekException& e) {
        logError(L"Schedules::GetNumberOfTuners: %ls", e.getMessage());
    }
}

void Schedules::CreateThumbnail(const std::wstring& path)
{
    logDebug(L"CreateThumbnail: Requesting a thumbnail for %ls", path.c_str());
    // Marked before the request goes out, so a path whose request fails counts as requested too.
    SetThumbnailAlreadyBeenRequested(path);
    try {
        HeldVariant input, output;
        VUtil::CreateArray(input.v, VT_VARIANT, 3);
        VUtil::PutElement_wstring(input.v, 0, path);
        // The ending is appended, not exchanged: show.mpg becomes show.mpg.jpg. The two lookups
        // below build the same name and must change together with this one.
        VUtil::PutElement_wstring(input.v, 1, path + L".jpg");
        VUtil::PutElement_bool(input.v, 2, false);
        request(L"Extract Image From Video", input.v, output.v);
    } catch (const VekException& e) {
        logError(L"Schedules::CreateThumbnail: %ls", e.getMessage());
    }
}

// False means either that there is no thumbnail or that nobody could be asked. A caller that needs
// to tell these apart can use DoThumbnailsExistInDB, which reports a failure separately.
bool Schedules::DoesThumbnailExist(const std::wstring& path)
{
    PVRVek* pvr = PVRVek::instance();
    if (!pvr || !pvr->satellite().isConnected())
        return false;
    try {
        HeldVariant input, output;
        const std::wstring name = path + L".jpg";
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(input.v, 0, name);
        request(L"Is Thumbnail In DB", input.v, output.v);
        const bool exists = VUtil::GetElement_bool(output.v, 0);
        logDebug(L"Is Thumbnail In DB returned %d for %ls", exists ? 1 : 0, name.c_str());
        return exists;
    } catch (const VekException& e) {
        logError(L"Schedules::DoesThumbnailExist: %ls", e.getMessage());
        return false;
    }
}

// Asks for all paths in one request and appends the answers to exist in the order of paths. The
// vector is not cleared, so it should come in empty if the indices are to match. After a false
// result it may hold part of the answers.
bool Schedules::DoThumbnailsExistInDB(const std::vector<std::wstring>& paths, std::vector<bool>& exist)
{
    if (paths.empty())
        return true;
    try {
        HeldVariant input, names, output, answer;
        VUtil::CreateArray(names.v, VT_VARIANT, static_cast<LONG>(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i)
            VUtil::PutElement_wstring(names.v, static_cast<LONG>(i), paths[i] + L".jpg");
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        // The list of names travels as the single parameter, an array inside an array.
        VUtil::PutElement_VARIANT(input.v, 0, names.v);
        request(L"Are Thumbnails In DB", input.v, output.v);
        answerOf(output.v, answer.v);
        if (!(answer.v.vt & VT_ARRAY))
            throw VekInvalidParameterException(L"the answer is no array");
        for (size_t i = 0; i < paths.size(); ++i)
            exist.push_back(VUtil::GetElement_bool(answer.v, static_cast<LONG>(i)));
        return true;
    } catch (const VekException& e) {
        logError(L"Schedules::DoThumbnailsExistInDB: %ls", e.getMessage());
        return false;
    }
}
