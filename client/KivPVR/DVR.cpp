/*
 * Names, starts, stops and deletes recording files, and maps between mimetypes and file
 * extensions. A start takes a new stream number, resolves an address for web channels, sends
 * StartStream to the streaming service and files the number under the path, which the answer may
 * have changed. A stop finds the number by that path, so callers must go on with the path the
 * start handed back. Process-wide tables, each under its own mutex, hold stream numbers, pending
 * files and refused starts. Deletion is limited to known extensions inside the configured
 * recording folders.
 */
#include "kiv/pvr/DVR.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_streamLock;
// Recording path to stream number. A stopped recording keeps its entry with the value 0, which
// reads the same as an unknown path.
std::map<std::wstring, int> g_streamTable;
std::mutex g_pendingLock;
std::set<std::wstring> g_pendingFiles;
std::mutex g_refusedLock;
// Paths whose start failed because the tuner was busy. An entry goes when TakeRefusedStart reads
// it or when a new start is given the same path.
std::set<std::wstring> g_refusedStarts;

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    // compare clamps the range to the text's length, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

/// The text after the last '.', or the whole text.
std::wstring extensionOf(const std::wstring& path)
{
    const size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? path : path.substr(dot + 1);
}

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop for ever.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::wstring trimmed(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L" \t\r\n");
    // Blank text has to leave here: npos as the start of substr would throw.
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

/// Drops whole characters from the end until the UTF-8 form fits in bytes.
std::wstring cutToBytes(std::wstring text, size_t bytes)
{
    while (!text.empty() && kiv::platform::wideToFileName(text).size() > bytes)
        text.pop_back();
    return text;
}

// Null while there is no PVRVek instance. request turns that into an exception, webAddress into
// kStartFailed.
CVekAtl* satellite()
{
    PVRVek* pvr = PVRVek::instance();
    return pvr ? &pvr->satellite() : nullptr;
}

/// One synchronous request; throws VekException when nothing was sent.
void request(const wchar_t* destination, const wchar_t* service, const VARIANT& input, VARIANT& output,
             VARIANT& codes)
{
    CVekAtl* atl = satellite();
    if (!atl)
        throw VekException(L"the recorder is not running");
    // The return value covers only the sending. The service's own result arrives in codes, and the
    // caller has to look at it.
    const LONG sent = atl->Request(destination, service, input, &output, VEK_NOFLAGS, &codes);
    if (sent != 0)
        throw VekException((L"the request was not sent: " + std::to_wstring(sent)).c_str());
}

/// A real path of an existing folder, or empty.
std::string realFolder(const std::string& path)
{
    // realpath resolves symbolic links and ".." parts, so isInside compares true locations and not
    // spellings. It fails for a path that does not exist.
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return std::string();
    return resolved;
}

// Expects resolved paths. The character behind the root must be a slash: with the root /rec,
// /rec/tv is inside but /recordings is not.
bool isInside(const std::string& folder, const std::string& root)
{
    // An empty text means a folder that is not set or could not be resolved, and it must match
    // nothing.
    if (root.empty() || folder.empty())
        return false;
    // This root already ends in its slash; the general test would look for another one and reject
    // /tv.
    if (root == "/")
        return true;
    return folder == root || (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                              folder[root.size()] == '/');
}

} // namespace

namespace DVR {

bool IsTVMimetype(const std::wstring& channelMimetype) { return startsWith(channelMimetype, L"video/x-tv"); }

// Decides whether StartGeneralRecording has to resolve an address first. The match is exact,
// unlike the prefix test for TV.
bool IsWebMimetype(const std::wstring& m)
{
    for (const wchar_t* web : {L"video/x-webwin", L"video/x-webreal", L"audio/x-webreal", L"audio/x-real",
                               L"audio/x-win", L"audio/x-webwin", L"audio/x-ms-asf"}) {
        if (m == web)
            return true;
    }
    return false;
}

// Throws VekException for an unknown mimetype, and the exception passes through
// BuildRecordingFileName and ConstructUniqueFileName to their callers.
std::wstring GetFileExtention(const std::wstring& m)
{
    if (m == L"video/x-inputdevice" || m == L"video/x-webwin" || m == L"video/x-webreal" ||
        m == L"audio/x-webreal" || m == L"audio/x-real" || IsTVMimetype(m))
        return L"asf";
    if (m == L"audio/x-win" || m == L"audio/x-webwin" || m == L"audio/x-ms-asf")
        return L"wma";
    if (m == L"video/x-videomail")
        return L"wmv";
    logError(L"Don't know the file extension for %ls", m.c_str());
    throw VekException(L"DVR::GetFileExtention; Don't know the file extension");
}

std::wstring GetRecordingMimetype(const std::wstring& m)
{
    if (m == L"video/x-inputdevice" || m == L"video/x-webwin")
        return L"video/x-ms-asf";
    if (m == L"video/x-webreal")
        return L"video/vnd.rn-realvideo";
    if (IsTVMimetype(m))
        return L"video/x-ms-dvr";
    if (m == L"audio/x-real")
        return L"audio/x-pn-realaudio";
    if (m == L"audio/x-win")
        return L"audio/x-ms-asx";
    if (m == L"video/x-videomail")
        return L"video/x-ms-wmv";
    if (m == L"audio/x-videomail")
        return L"video/x-ms-wma";
    logError(L"Don't know the file mimetype for channelMimetype %ls", m.c_str());
    throw VekException(L"DVR::GetRecordingMimetype; Don't know the file extension");
}

// Whatever does not begin with "video" goes to the audio folder. The result is empty when the
// setting is missing or cannot be read.
std::wstring GetRecordingDirectory(const std::wstring& m)
{
    return Config::GetString(startsWith(m, L"video") ? L"Video Recording Directory" : L"Audio Recording Directory");
}

// Characters are dropped, not replaced: "News: 20/20" becomes "News 2020". A title therefore
// cannot add a folder level, but different titles can end up with the same name.
std::wstring CleanNamePart(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (std::wstring(L"\\/:*?\"<>|").find(c) == std::wstring::npos)
            out += c;
    }
    return out;
}

// Builds "program_channel_date Kiv.ext", or "program date Kiv.ext" without a channel; a non-zero n
// follows "Kiv" after a space. ParseRecordingFileName depends on this layout, so the two must
// change together.
std::wstring BuildRecordingFileName(const std::wstring& m, const std::wstring& channelName,
                                    const std::wstring& programName, int64_t startTime, int n)
{
    std::wstring program = CleanNamePart(programName);
    std::wstring channel = channelName.empty() ? channelName : CleanNamePart(channelName);
    const std::wstring suffix = n != 0 ? L" " + std::to_wstring(n) : std::wstring();
    const std::wstring extension = GetFileExtention(m);
    const std::wstring date = FormatFilenameDate(startTime);
    const std::wstring folder = GetRecordingDirectory(m);
    // The fixed part: separators, date, " Kiv", suffix and extension.
    const std::wstring fixedPart = (channelName.empty() ? L" " : L"__") + date + L" Kiv" + suffix + L"." + extension;
    const size_t fixedBytes = kiv::platform::wideToFileName(fixedPart).size();
    // Sizes are unsigned, so the comparison keeps an overlong fixed part from wrapping round to a
    // huge limit.
    const size_t limit = NAME_MAX > fixedBytes ? NAME_MAX - fixedBytes : 0;
    // Keep the name within one directory entry: the programme gives way
    // first (down to 64 bytes, so that the name still says what it is),
    // then the channel; the date always stays.
    const size_t channelBytes = kiv::platform::wideToFileName(channel).size();
    const size_t programBytes = kiv::platform::wideToFileName(program).size();
    if (programBytes + channelBytes > limit) {
        // With a limit of 226, a programme of 200 bytes and a channel of 50 give 176 and 50. If
        // the channel has 180 bytes, only 46 would be left, so the programme keeps 64 and the
        // channel is cut to 162.
        const size_t keep = std::min<size_t>(programBytes, 64);
        program = cutToBytes(program, std::max(limit > channelBytes ? limit - channelBytes : 0, keep));
        channel = cutToBytes(channel, limit - kiv::platform::wideToFileName(program).size());
    }
    std::wstring name = channelName.empty() ? program + L" " + date + L" Kiv" + suffix + L"." + extension
                                            : program + L"_" + channel + L"_" + date + L" Kiv" + suffix + L"." +
                                                  extension;
    // Without a folder the result is a bare name, which IsFileOfRecordingFolder later rejects
    // because it has no slash.
    if (folder.empty())
        return name;
    return folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

// Tries the plain name and then the suffixes 1 to 9 against the paths of other schedules; files on
// disk are not looked at. When all ten are taken the result is empty, so callers must test for
// that. The schedule's own row is left out of the query, or a schedule that already has its path
// would collide with itself.
std::wstring ConstructUniqueFileName(const std::wstring& m, const std::wstring& channelName,
                                     const std::wstring& programName, int64_t startTime, int scheduleId)
{
    auto hasDuplicate = [scheduleId](const std::wstring& path) {
        SQLite db;
        if (!db.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ? AND ID <> ?", {path, scheduleId},
                         L"Schedules::HasDuplicate")) {
            // A failed query counts as no duplicate, so the current candidate is the one returned.
            logError(L"HasDuplicate SQL failed %ls", L"SELECT ID FROM Schedules WHERE FilePath = ? AND ID <> ?");
            return false;
        }
        if (db.GetRowCount() > 0) {
            logDebug(L"duplicate filename %ls found for shecule %d", path.c_str(), scheduleId);
            return true;
        }
        return false;
    };
    int n = 0;
    std::wstring candidate = BuildRecordingFileName(m, channelName, programName, startTime, n);
    while (hasDuplicate(candidate)) {
        logDebug(L"DVR::ConstructUniqueFileName duplicate for %ls, iteration %d", candidate.c_str(), n);
        ++n;
        candidate = BuildRecordingFileName(m, channelName, programName, startTime, n);
        // The name with suffix 10 is built for the log message only and is never checked.
        if (n >= 10) {
            logError(L"DVR::ConstructUniqueFileName more than 10 schedules with the same filename: %ls (%ls-%ls-%ls-%d)",
                     candidate.c_str(), programName.c_str(), channelName.c_str(), m.c_str(), scheduleId);
            return std::wstring();
        }
    }
    return candidate;
}

// Takes a name of BuildRecordingFileName apart from its end. "/rec/News_One_05-03-2024 20-15-00
// Kiv.asf" gives the program "News", the channel "One", the time "05/03/2024 20:15:00" and the
// extension "asf". Without a channel in the name, channel is left as it was. A false result can
// still have set extension and startTimeText.
bool ParseRecordingFileName(const std::wstring& path, std::wstring& channel, std::wstring& program,
                            std::wstring& startTimeText, std::wstring& extension)
{
    extension = extensionOf(path);
    const size_t kiv = path.find(L"Kiv.");
    // The cut below drops the space before "Kiv" as well; at position 0 that subtraction would
    // wrap round.
    if (kiv == std::wstring::npos || kiv < 2)
        return false;
    std::wstring cut = path.substr(0, kiv - 1);
    // The date takes exactly 19 characters at the end, and a shorter text would make the start
    // index wrap.
    if (cut.size() < 19)
        return false;
    std::wstring date = cut.substr(cut.size() - 19);
    // The two date separators are set by position; the hyphens left after that belong to the time
    // and become colons.
    date[2] = L'/';
    date[5] = L'/';
    for (wchar_t& c : date) {
        if (c == L'-')
            c = L':';
    }
    startTimeText = date;
    std::wstring rest = cut.substr(0, cut.size() - 19);
    const size_t slash = rest.find_last_of(L"/\\");
    if (slash != std::wstring::npos)
        rest = rest.substr(slash + 1);
    // For "News_One_" this finds the underscore before the date, and the next search finds the one
    // between program and channel.
    const size_t last = rest.rfind(L'_');
    if (last != std::wstring::npos && last > 0) {
        rest = rest.substr(0, last);
        const size_t inner = rest.rfind(L'_');
        if (inner != std::wstring::npos && inner > 0) {
            channel = rest.substr(inner + 1);
            program = rest.substr(0, inner);
            return !program.empty();
        }
    }
    program = trimmed(rest);
    return !program.empty();
}

// Fills date fields in braces from timeText, or from the current time when it is empty, in local
// time. For 5 March 2024, "show-{YYYY-MM-DD}.mp3" becomes "show-2024-03-05.mp3". Other text
// between braces stays, but the braces go.
std::wstring ReplaceWildcardInUrl(const std::wstring& address, const std::wstring& timeText)
{
    time_t when = std::time(nullptr);
    if (!timeText.empty())
        when = static_cast<time_t>(GetTime3(timeText));
    std::tm fields{};
    if (!localtime_r(&when, &fields))
        logError(L"DVR::ReplaceWildcardInUrl::localtime_s failed");
    wchar_t yyyy[16], yy[16], mm[16], dd[16];
    swprintf(yyyy, 16, L"%04d", fields.tm_year + 1900);
    swprintf(yy, 16, L"%02d", fields.tm_year + 1900 - 2000);
    swprintf(mm, 16, L"%02d", fields.tm_mon + 1);
    swprintf(dd, 16, L"%02d", fields.tm_mday);
    std::wstring out = address;
    // The text between the braces holds no closing brace, so each pass leaves one fewer and the
    // loop ends. A brace at the very start of the address also ends it.
    for (;;) {
        const size_t open = out.find(L'{');
        if (open == std::wstring::npos || open == 0)
            break;
        const size_t close = out.find(L'}', open);
        if (close == std::wstring::npos)
            break;
        std::wstring inner = out.substr(open + 1, close - open - 1);
        for (wchar_t& c : inner) {
            if (c == L'Y')
                c = L'y';
            else if (c == L'M')
                c = L'm';
            else if (c == L'D')
                c = L'd';
        }
        // The long year has to go first: replacing "yy" first would turn "yyyy" into 2424 for the
        // year 2024.
        replaceAll(inner, L"yyyy", yyyy);
        replaceAll(inner, L"yy", yy);
        replaceAll(inner, L"mm", mm);
        replaceAll(inner, L"dd", dd);
        out.replace(open, close - open + 1, inner);
    }
    return out;
}

bool IsAcceptedAddress(const std::wstring& address)
{
    const std::wstring text = lower(address);
    for (const wchar_t* scheme : {L"http://", L"https://", L"mms://", L"rtsp://"}) {
        if (startsWith(text, scheme) && text.size() > std::wstring(scheme).size())
            return true;
    }
    return false;
}

int NextStreamNumber()
{
    // Seeded once from the tick so that numbers of an earlier run are not
    // met again at once; 0 means "no stream" and is skipped.
    static std::atomic<uint32_t> next{(kiv::platform::GetTickCount() & 0x7fffffffu) | 1u};
    for (;;) {
        // The mask keeps numbers from going negative: after 0x7fffffff the counter masks to 0,
        // which is skipped, and then to 1. The atomic step gives concurrent callers different
        // values.
        const int number = static_cast<int>(next.fetch_add(1) & 0x7fffffffu);
        if (number != 0)
            return number;
    }
}

namespace {

// The 12 appears in the table, the array size and the loop, and all of them must change together.
void putStreamSpecs(VARIANT& specs)
{
    static const wchar_t* const pairs[12][2] = {
        {L"audioContainer", L"asf"}, {L"audioCodec", L"wma"},      {L"audioExtension", L"wma"},
        {L"videoContainer", L"asf"}, {L"videoCodec", L"wmv"},      {L"videoAudioCodec", L"wma"},
        {L"videoExtension", L"wmv"}, {L"bitrate", L"1500000"},     {L"x", L"1920"},
        {L"y", L"1080"},             {L"scale", L"auto"},          {L"crop", L"no"},
    };
    VUtil::CreateArray(specs, VT_VARIANT, 12);
    for (LONG i = 0; i < 12; ++i)
        VUtil::PutPair(specs, i, pairs[i][0], pairs[i][1]);
}

/// The "destination" of the answer's element 8, or empty; false when the
/// element cannot be read.
bool destinationOf(const VARIANT& output, std::wstring& destination)
{
    try {
        HeldVariant answer, specs;
        VUtil::GetElement_VARIANT(output, 0, answer.v);
        VUtil::GetElement_VARIANT(answer.v, 8, specs.v);
        if (!(specs.v.vt & VT_ARRAY))
            return false;
        // An answer without a "destination" pair still returns true and leaves the text as it was.
        // If the name occurs twice, the last value wins.
        const LONG count = VUtil::GetArrayLength(specs.v);
        for (LONG i = 0; i < count; ++i) {
            std::wstring name, value;
            VUtil::GetPair(specs.v, i, name, value);
            if (lower(name) == L"destination")
                destination = value;
        }
        return true;
    } catch (const VekException&) {
        return false;
    }
}

/// Whether the stream plays the streaming service's message in place of
/// its medium: a start whose tuner another recording holds is answered 0
/// and streams "This device is already in use." for a viewer to see. False
/// when the service gives no answer.
bool playsAMessage(int stream)
{
    try {
        HeldVariant input, output, codes, info;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_int(input.v, 0, stream);
        request(L"KivStreamer", L"GetStreamInfo", input.v, output.v, codes.v);
        // An unanswered question must not cancel a start the service has accepted, so each failure
        // here lets the recording stand.
        if (VUtil::GetSingleRetcode(codes.v) != 0)
            return false;
        VUtil::GetElement_VARIANT(output.v, 0, info.v);
        // The 11 is the length of the prefix and has to follow it if it changes.
        return VUtil::GetElementWString(info.v, 1).compare(0, 11, L"kiverror://") == 0;
    } catch (const VekException&) {
        return false;
    }
}

/// Resolves the web address of a start; 0, or the failing request's result.
int webAddress(const std::wstring& user, std::wstring& channel, const std::wstring& episodeUrl,
               const std::wstring& m, const std::wstring& path, const std::wstring& timeText, std::wstring& address)
{
    CVekAtl* atl = satellite();
    if (!atl)
        return kStartFailed;
    // An episode address takes the place of the medium lookup. Its braces are not filled in, and
    // it is not stored in a schedule here.
    if (!episodeUrl.empty()) {
        address = episodeUrl;
        if (!IsAcceptedAddress(address)) {
            logError(L"DVR::StartGeneralRecording: refused address %ls", address.c_str());
            return kStartFailed;
        }
        return atl->ProcessTranscodeUrl(address, m, L"tv.web", channel);
    }
    std::wstring mime, thumbnail, rating, tags, mediaType;
    const int found = atl->GetMediumInfo(user, channel, mime, address, thumbnail, rating, tags, mediaType);
    if (found != 0)
        return found;
    // The check comes after the filling, so it judges the address in its final form.
    const std::wstring filled = ReplaceWildcardInUrl(address, timeText);
    if (!IsAcceptedAddress(filled)) {
        logError(L"DVR::StartGeneralRecording: refused address %ls", filled.c_str());
        return kStartFailed;
    }
    // Only an address in which a wildcard was replaced is passed on for transcoding here; one
    // without is kept as GetMediumInfo gave it.
    if (filled != address) {
        address = filled;
        const int transcoded = atl->ProcessTranscodeUrl(address, m, mediaType, channel);
        if (transcoded != 0)
            return transcoded;
    }
    Schedule schedule(path, L"DVRSTATE_SCHEDULED");
    schedule.EpisodeUrl = address;
    logInfo(L"Recording Url: %ls", address.c_str());
    // Without a schedule ID above 0 there is no row to carry the address, and the recording goes
    // on without storing it.
    if (schedule.ID > 0)
        schedule.Update();
    return 0;
}

} // namespace

// path is input and output: the service may choose another file, and StopRecording, StreamNumberOf
// and TakeRefusedStart know the recording only by the path left here. Returns 0, the code of a
// failed address lookup, or one of kCouldNotConnect, kTunerBusy and kStartFailed.
int StartGeneralRecording(const std::wstring& user, const std::wstring& channelIn, const std::wstring& episodeUrl,
                          const std::wstring& m, std::wstring& path, int seconds, const std::wstring& timeText)
{
    const int stream = NextStreamNumber();
    {
        // Forgets a refusal of an earlier start, so that TakeRefusedStart speaks about this one.
        std::lock_guard<std::mutex> lock(g_refusedLock);
        g_refusedStarts.erase(path);
    }
    std::wstring channel = channelIn;
    std::wstring address;
    if (IsWebMimetype(m)) {
        const int resolved = webAddress(user, channel, episodeUrl, m, path, timeText, address);
        if (resolved != 0)
            return resolved;
    }
    try {
        HeldVariant input, specs, output, codes;
        // The elements are positional. Numbers 4, 5 and 7 to 9 are not filled and stay as
        // CreateArray left them.
        VUtil::CreateArray(input.v, VT_VARIANT, 13);
        VUtil::PutElement_wstring(input.v, 0, user);
        VUtil::PutElement_int(input.v, 1, stream);
        VUtil::PutElement_wstring(input.v, 2, L"pvr");
        VUtil::PutElement_wstring(input.v, 3, channel);
        putStreamSpecs(specs.v);
        VUtil::PutElement_VARIANT(input.v, 6, specs.v);
        VUtil::PutElement_int(input.v, 10, seconds);
        VUtil::PutElement_wstring(input.v, 11, path);
        VUtil::PutElement_wstring(input.v, 12, timeText);
        logInfo(L"=========== %ls ===========", VUtil::dumpVariant(L"StartGeneralRecording InParams", input.v).c_str());
        logInfo(L"Requesting recording %ls Channel: %ls duration: %d ", path.c_str(), address.c_str(), seconds);
        request(L"KivStreamer", L"StartStream", input.v, output.v, codes.v);
        const LONG code = VUtil::GetSingleRetcode(codes.v);
        logDebug(L"StartGeneralRecording vek call returned %d", static_cast<int>(code));
        std::wstring destination;
        // An unreadable answer is not a failed start: the result code decides that, and the
        // requested path stays in use.
        if (!destinationOf(output.v, destination)) {
            logWarn(L"StartGeneralRecording cannot parse stream specs");
        } else if (!destination.empty() && destination != path) {
            // The service may write another file than the one asked for;
            // later deletes and header writes act on it, so it must be a
            // recording file inside a recording folder.
            if (IsInsideRecordingFolder(destination))
                path = destination;
            else
                logWarn(L"StartGeneralRecording: destination %ls is outside the recording folders, kept %ls",
                        destination.c_str(), path.c_str());
        }
        {
            // The number is stored before the result code is examined, because StopRecording finds
            // the stream through this table. Without the entry the failure branches below would
            // send no StopStream. It also has to follow the change of path, or the key would be
            // the wrong file.
            std::lock_guard<std::mutex> lock(g_streamLock);
            g_streamTable[path] = stream;
        }
        if (code != 0)
            logError(L"DVR::StartGeneralRecording: the streaming service answered %d for %ls", static_cast<int>(code),
                     path.c_str());
        // This answer has its own return code, while other non-zero answers share kStartFailed. In
        // both cases the stop also sets the table entry back to 0.
        if (code == 1111) {
            StopRecording(path);
            return kCouldNotConnect;
        }
        if (code != 0) {
            StopRecording(path);
            return kStartFailed;
        }
        if (IsTVMimetype(m) && playsAMessage(stream)) {
            // A file of that message is no recording: the start failed.
            logError(L"DVR::StartGeneralRecording: the tuner is in use, %ls is not recorded", path.c_str());
            {
                // The refusal is noted before the stop and the delete, so it can already be read
                // when the file disappears. The inner block releases the lock before the stop
                // request goes out.
                std::lock_guard<std::mutex> lock(g_refusedLock);
                g_refusedStarts.insert(path);
            }
            // The stop comes first; otherwise the service would still be streaming into the file
            // being removed.
            StopRecording(path);
            DeleteRecordingFile(path);
            return kTunerBusy;
        }
        return 0;
    } catch (const VekException& e) {
        logError(L"DVR::StartGeneralRecording: %ls", e.getMessage());
        return kStartFailed;
    }
}

// Only puts the arguments in the order StartGeneralRecording wants; the two unnamed parameters are
// ignored.
int StartScheduleRecording(const std::wstring& user, const std::wstring& episodeUrl, const std::wstring& m,
                           std::wstring& path, const std::wstring& channel, int seconds, const std::wstring&, int,
                           const std::wstring& timeText)
{
    return StartGeneralRecording(user, channel, episodeUrl, m, path, seconds, timeText);
}

// Returns 0 both for an unknown path and for a stopped recording, which is unambiguous because
// NextStreamNumber never hands out 0.
int StreamNumberOf(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    const auto it = g_streamTable.find(path);
    return it == g_streamTable.end() ? 0 : it->second;
}

// Reading removes the mark, so a refusal is reported once. Ask with the path the start handed
// back.
bool TakeRefusedStart(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_refusedLock);
    return g_refusedStarts.erase(path) > 0;
}

// Returns kNotStopped without sending anything if the path has no running stream or the recorder
// is absent or quitting; the table then stays as it is. The lock is held only for the lookup and
// the reset, not during the request.
int StopRecording(const std::wstring& path)
{
    const int stream = StreamNumberOf(path);
    PVRVek* pvr = PVRVek::instance();
    if (stream == 0 || !pvr || pvr->isQuitting())
        return kNotStopped;
    // Also runs after a failed request, so a second stop for the same path returns kNotStopped and
    // sends nothing.
    auto clear = [&path] {
        std::lock_guard<std::mutex> lock(g_streamLock);
        g_streamTable[path] = 0;
    };
    try {
        HeldVariant input, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_int(input.v, 0, stream);
        request(L"KivStreamer", L"StopStream", input.v, output.v, codes.v);
        VUtil::CheckSingleRetcode(codes.v, L"StopStream");
    } catch (const VekException& e) {
        logError(L"DVR::StopRecording: %ls", e.getMessage());
        clear();
        return kNotStopped;
    }
    clear();
    return 0;
}

// Only the path counts; the other arguments are ignored.
int StopRecording(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring& path)
{
    return StopRecording(path);
}

// The case of the extension does not matter. Adding a type here also allows DeleteRecordingFile to
// remove such files and a start to accept them as destination.
bool IsRecordingExtension(const std::wstring& path)
{
    const std::wstring extension = lower(extensionOf(path));
    for (const wchar_t* known :
         {L"tivo", L"mp4", L"asf", L"rm", L"ram", L"rv", L"wma", L"wmv", L"dvr-ms", L"wtv", L"mpeg"}) {
        if (extension == known)
            return true;
    }
    return false;
}

bool IsInsideRecordingFolder(const std::wstring& path)
{
    // The extension test goes first and spares other files the settings lookups and file system
    // calls.
    return IsRecordingExtension(path) && IsFileOfRecordingFolder(path);
}

// Accepts a regular file, or a name that does not exist yet, in a recording folder or any folder
// below it. The settings are read on each call, so a changed directory counts at once.
bool IsFileOfRecordingFolder(const std::wstring& path)
{
    const std::string bytes = kiv::platform::wideToFileName(path);
    const size_t slash = bytes.rfind('/');
    if (slash == std::string::npos)
        return false;
    // The parent is resolved, not the file, because realpath would fail for a file still to be
    // written. For a file directly under the root the cut would leave an empty text, hence the
    // explicit "/".
    const std::string parent = realFolder(slash == 0 ? "/" : bytes.substr(0, slash));
    bool inside = false;
    for (const wchar_t* key : {L"Video Recording Directory", L"Audio Recording Directory"}) {
        if (isInside(parent, realFolder(kiv::platform::wideToFileName(Config::GetString(key)))))
            inside = true;
    }
    if (!inside)
        return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused even if it points to a regular
    // file.
    if (::lstat(bytes.c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool DeleteRecordingFile(const std::wstring& path)
{
    logDebug(L"Deleting file : %ls ", path.c_str());
    if (!IsInsideRecordingFolder(path)) {
        logWarn(L"DVR::DeleteRecordingFile: %ls is no recording file of the recording folders", path.c_str());
        return false;
    }
    // A file that is already gone counts as deleted, so repeating the call succeeds.
    if (::unlink(kiv::platform::wideToFileName(path).c_str()) != 0 && errno != ENOENT)
        return false;
    logInfo(L"Deleted %ls", path.c_str());
    return true;
}

// A failure is only logged; the caller does not learn of it.
void DeleteThumbnail(const std::wstring& name)
{
    logDebug(L"DeleteThumbnail: Delete the thumbnail for %ls", name.c_str());
    try {
        HeldVariant input, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(input.v, 0, name);
        request(L"any", L"RemoveThumbDB", input.v, output.v, codes.v);
        VUtil::CheckSingleRetcode(codes.v, L"RemoveThumbDB");
    } catch (const VekException& e) {
        logError(L"DVR::DeleteThumbnail: %ls", e.getMessage());
    }
}

} // namespace DVR

// True for anything at the path, a folder included, and stat follows links. It says nothing about
// the recording folders.
bool IsRecordingOnDisk(const std::wstring& path)
{
    struct stat info {};
    if (::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0)
        return true;
    logWarn(L"IsRecordingOnDisk: Could not find %ls", path.c_str());
    return false;
}

// Goes from the extension back to a channel mimetype, but not as an exact inverse of
// GetFileExtention: a TV channel records to "asf", which comes back as video/x-webwin. An unknown
// extension gives an empty string, not an exception.
std::wstring GetKivMimetype(const std::wstring& path, bool isVideo)
{
    const std::wstring e = lower(extensionOf(path));
    if (e == L"asf")
        return L"video/x-webwin";
    // "rm" can hold either kind, so isVideo decides; if it is false, the file reaches the audio
    // test further down.
    if (e == L"rv" || (e == L"rm" && isVideo))
        return L"video/x-webreal";
    if (e == L"dvr-ms" || e == L"wtv")
        return L"video/x-tv";
    if (e == L"ram" || e == L"rm")
        return L"audio/x-real";
    if (e == L"asx" || e == L"wma")
        return L"audio/x-win";
    if (e == L"wmv")
        return L"video/x-videomail";
    if (e == L"tivo" || e == L"mp4" || e == L"mpeg")
        return L"video/x-webwin";
    logWarn(L"GetKivMimetype Doesn't know the mimetype for %ls", e.c_str());
    return std::wstring();
}

// The files form a set, so adding a path twice still needs only one removal. The text must be
// identical in all three functions, since paths are not normalised.
void AddPendingRecordingFile(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    g_pendingFiles.insert(path);
}

void RemovePendingRecordingFile(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    g_pendingFiles.erase(path);
}

// The answer holds only for the moment of the call, as another thread may change the set once the
// lock is released.
bool IsRecordingFilePending(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    return g_pendingFiles.count(path) > 0;
}
