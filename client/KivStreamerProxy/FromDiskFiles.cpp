/*
 * Decides whether a session gets a medium straight from its file, and registers that file with the
 * RTSP server interface when it is first played. registerFileOnFirstPlay skips files the session
 * has marked; otherwise it looks the medium up, applies the container rule, asks
 * sessionSendsFromDisk and lets fromDiskUrl set the path to register. The decision may change the
 * medium's record, so its answers can be kept and replayed for media with the same facts.
 */
#include "kiv/streamerproxy/FromDiskFiles.h"

#include "BusValues.h"

#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CKivRTSPServerInterface.h"
#include "kiv/streamerproxy/DirectFromDisk.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>
#include <vector>

namespace kiv::streamerproxy {

// A value the registration already carries is left alone. Setting 2 for a 3gp container also rules
// out sending from disk, because sessionSendsFromDisk refuses every value but 0.
void applyContainerRule(int32_t& useSdp, const RegistrationValues& values, const ProxyMediumInfo& medium)
{
    if (useSdp != 0)
        return;
    std::wstring container = values.containerFor(medium.isAudio());
    for (wchar_t& c : container)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (container == L"3gp")
        useSdp = 2;
}

namespace {

// Everything of a medium that canSendFromDisk reads: its extension and
// kind, protection, whether its bit rate is unknown, fits or exceeds the
// available rate, and (for a video) its size; codecs and container.
std::wstring factsKey(const ProxyMediumInfo& medium, int32_t availableKbps)
{
    const int32_t kbps = medium.bitrate();
    std::wstring key = medium.extension();
    key += medium.isAudio() ? L"|a|" : L"|v|";
    key += medium.isDrmProtected() ? L'1' : L'0';
    // Only the class of the rate enters the key, so media can share an answer: with 2000 kbps
    // available, 1500 and 1800 both give f, 2500 gives o, and 0 gives u. A video might have the
    // key mp4|v|0f|1280x720|h264|aac|mp4.
    key += kbps < 1 ? L'u' : kbps <= availableKbps ? L'f' : L'o';
    if (!medium.isAudio())
        key += L'|' + std::to_wstring(medium.width()) + L'x' + std::to_wstring(medium.height());
    key += L'|' + medium.videoCodec() + L'|' + medium.audioCodec() + L'|' + medium.container();
    return key;
}

} // namespace

// The refusals come first, so kNeverFromDisk wins over kAlwaysFromDisk, and web media are refused
// even with the latter. A given answers object must serve one session and one available rate only:
// the profile, the alternatives, the speed flag and the rate itself are not part of the key.
bool sessionSendsFromDisk(const ProfileInfo& session, int32_t useSdp, int32_t availableKbps, ProxyMediumInfo& medium,
                          FromDiskAnswers* answers)
{
    const int flags = session.flags();
    if (useSdp != 0 || (flags & ProfileInfo::kNeverFromDisk) || medium.isWeb() ||
        medium.path().find(L"://") != std::wstring::npos)
        return false;
    if (flags & ProfileInfo::kAlwaysFromDisk)
        return true;
    const bool ignoreSpeed = (flags & ProfileInfo::kIgnoreSpeed) != 0;
    if (!answers)
        return canSendFromDisk(medium, availableKbps, session.profile(), session.alternatives(), ignoreSpeed);
    // Built before canSendFromDisk runs, since that call may change the bit rate and with it the
    // key.
    const std::wstring key = factsKey(medium, availableKbps);
    const auto known = answers->byFacts.find(key);
    if (known != answers->byFacts.end()) {
        // What the rules would do to this record, done without them.
        if (!medium.hasMidiOrGpExtension() && !medium.isDrmProtected())
            medium.fillDefaultFormat();
        // Without a recorded change the medium keeps its own rate, which may differ from that of
        // the medium judged first.
        if (known->second.bitrateSet)
            medium.setBitrate(known->second.bitrate);
        return known->second.fromDisk;
    }
    const int32_t before = medium.bitrate();
    FromDiskAnswers::Answer answer;
    answer.fromDisk = canSendFromDisk(medium, availableKbps, session.profile(), session.alternatives(), ignoreSpeed);
    answer.bitrateSet = medium.bitrate() != before;
    answer.bitrate = medium.bitrate();
    answers->byFacts.emplace(key, answer);
    return answer.fromDisk;
}

std::wstring fromDiskUrl(const StreamUrlTemplate& urlTemplate, ProxyMediumInfo& medium)
{
    std::wstring url = formatStreamUrl(urlTemplate.text, L"N" + medium.mediumId(), L"live", medium.extension());
    // Only the scheme's four letters are exchanged; host, port and path stay as the template gave
    // them. The direct file path is then derived from the http form.
    if (url.compare(0, 7, L"rtsp://") == 0)
        url.replace(0, 4, L"http");
    medium.setDirectFilePath(toDirectFilePath(url));
    return url;
}

namespace {

int registerFile(ProfileInfo& session, const std::wstring& mediumId)
{
    HeldVariant ids, none;
    busvalues::textArray(ids.v, {mediumId});
    std::vector<ProxyMediumInfo> media;
    const int found = CKivMediaInterface::GetMediaInfo(session.user(), ids.v, media, none.v, none.v, nullptr);
    // A lookup that succeeds but yields no single medium with a path is answered as 404, so 0 is
    // never returned for a file that was not registered.
    if (found != 0 || media.size() != 1 || media.front().path().empty()) {
        logWarn(L"The file of medium %ls was not registered: the library answered %d", mediumId.c_str(), found);
        return found != 0 ? found : 404;
    }
    ProxyMediumInfo& medium = media.front();
    const RegistrationValues values = RegistrationValues::read(session.profile());
    int32_t useSdp = values.useSdp;
    applyContainerRule(useSdp, values, medium);
    // The session property is divided down to the kbps that the rules compare with; the division
    // drops the remainder, so 1999999 gives 1999.
    const int32_t availableKbps = busvalues::number(session.property(L"bitrate")) / 1000;
    if (!sessionSendsFromDisk(session, useSdp, availableKbps, medium)) {
        logWarn(L"Medium %ls is not sent from disk to its session: its file is not registered", mediumId.c_str());
        return 404;
    }
    const StreamUrlTemplate urlTemplate =
        buildStreamUrlTemplate(session.profileId(), session.sessionKey(), session.urlHost(), session.httpPort(),
                               session.rtspPort(), medium.isAudio(), session.profile(), std::wstring());
    // Called for its effect on the record, the returned address is not needed. It must precede the
    // registration, which gets the vector that this medium is a reference into.
    fromDiskUrl(urlTemplate, medium);
    const int registered = CKivRTSPServerInterface::RegisterDirectFileStream(media);
    // Marked only after success, so a failed registration is tried again at the next play.
    if (registered == 0)
        session.markFileRegistered(mediumId);
    return registered;
}

} // namespace

// Returns 0 when the file is registered, now or earlier, and otherwise 404, E_FAIL or the code of
// the call that failed. Only a VekException is turned into a code here; other exceptions reach the
// caller.
int registerFileOnFirstPlay(ProfileInfo& session, const std::wstring& mediumId)
{
    if (mediumId.empty())
        return 404;
    if (session.fileRegistered(mediumId))
        return 0;
    try {
        return registerFile(session, mediumId);
    } catch (const VekException& e) {
        logWarn(L"The file of medium %ls was not registered: %ls", mediumId.c_str(), e.getMessage());
        return E_FAIL;
    }
}

} // namespace kiv::streamerproxy
