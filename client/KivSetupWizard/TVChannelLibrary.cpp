#include "kiv/setupwizard/TVChannelLibrary.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivBusCall.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <optional>

namespace {

/// The importer the capture input's own media carry: a channel added here is
/// the same medium as one added by hand the documented way.
constexpr const wchar_t* kSource = L"TunerCapture";

} // namespace

void TVChannelLibrary::addChannels(const std::wstring& mediaType, const std::vector<TVChannel>& channels) const
{
    const KivBusCall call(m_satellite, L"[TVChannelLibrary::addChannels]");
    call.checkSatellite();
    if (mediaType.empty())
        call.emptyArgument(L"mediaType is empty");
    std::optional<KivAPIException> first;
    for (const TVChannel& channel : channels) {
        if (channel.path.empty())
            continue;
        try {
            call.run([&] {
                HeldVariant input, medium, logins, result, codes;
                VUtil::CreateVariantArray(medium.v, 3);
                VUtil::PutPair(medium.v, 0, L"path", channel.path);
                VUtil::PutPair(medium.v, 1, L"mediaType", mediaType);
                VUtil::PutPair(medium.v, 2, L"title", channel.name);
                // No login: every account, as the tuner is every account's.
                VUtil::CreateVariantArray(logins.v, 0);
                VUtil::CreateVariantArray(input.v, 4);
                VUtil::PutElement_wstring(input.v, 0, kSource);
                VUtil::PutElement_VARIANT(input.v, 1, medium.v);
                VUtil::PutElement_VARIANT(input.v, 2, logins.v);
                // Written before the answer: the wizard's end finds the
                // channels in the library, not after its next commit.
                VUtil::PutElement_bool(input.v, 3, true);
                call.send(L"KivMediaV2", L"AddMedium", input.v, &result.v, VEK_NOFLAGS, &codes.v);
                VUtil::CheckSingleRetcode(codes.v, L"AddMedium");
            });
            logDebug(L"[TVChannelLibrary::addChannels] %ls is in the library", channel.path.c_str());
        } catch (const KivAPIException& e) {
            logError(L"[TVChannelLibrary::addChannels] %ls not added: %ls", channel.path.c_str(), e.getMessage());
            if (!first)
                first = e;
        }
    }
    if (first)
        throw *first;
}
