/*
 * Sorts media into kinds by looking for known words in a path, a type text or a scheme. Nearly
 * every test lowers its text and passes it with a word list to containsAny; isUrl and the
 * one-argument isWindowsMediaFile compare differently. The tests are independent and their lists
 * overlap, so one path can be of several kinds and the order in which a caller asks can matter.
 */
#include "kiv/store/MediaKinds.h"

#include <cwchar>
#include <initializer_list>

namespace {

std::wstring lowered(std::wstring text)
{
    // The kinds' words are ASCII: only ASCII letters are lowered, whatever the C locale says.
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// A word counts wherever it stands in the text, not just at the end, so "mp4" already covers
// "mp4v" and ".rm" covers ".rmvb". The needles must be lower case, because the callers lower only
// the text. Short words such as ".ra" carry their dot so that "track" does not match.
bool containsAny(const std::wstring& text, std::initializer_list<const wchar_t*> needles)
{
    for (const wchar_t* needle : needles)
        if (text.find(needle) != std::wstring::npos) return true;
    return false;
}

} // namespace

bool isPhotoFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"jpeg", L"jpg", L"jpe", L"tiff", L"tif", L"pcx", L"png"});
}

// The whole Ogg family counts as audio here, "ogv" and "ogm" included; isVideoFile does not list
// them.
bool isAudioFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"m4a", L"m4b", L"m4p", L"wma", L"ogg", L"oga", L"ogv", L"ogm", L"flac",
                                       L".aac", L"mp3", L"mpc", L"ape", L".ra", L".ram"});
}

bool isVideoFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"mp4", L"mp4v", L"m4v", L".mov", L".hdmov", L".asf", L".avi", L".divx",
                                       L".wmv", L"mpeg", L"mpg", L".3gp", L".dvr-ms", L".flv", L".gvi", L"mp2",
                                       L"mp2v", L"tivo", L".vob", L"mkv", L".rm", L".rmvb"});
}

// Accepts exactly what isMp4VideoFile and isMp4AudioFile accept together; a word added to one of
// those lists belongs here too.
bool isSpecialMp4File(const std::wstring& path)
{
    return containsAny(lowered(path), {L"mp4", L"mp4v", L"m4v", L".mov", L".hdmov", L"m4a", L"m4b", L"m4p"});
}

bool isMpegOggMpcOrFlacFile(const std::wstring& path)
{
    return isMpegFile(path) || isOggOrFlacFile(path);
}

bool isMpegFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"mp3", L"mpc", L"mpg", L"mpeg"});
}

bool isOggOrFlacFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"ogg", L"oga", L"ogv", L"ogm", L"flac"});
}

bool isApeFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"ape"});
}

// Takes an extension with its dot and compares it whole: ".WMV" is accepted, "wmv" and "a.wmv" are
// not. The overload with a scheme searches inside its text instead.
bool isWindowsMediaFile(const std::wstring& extension)
{
    const std::wstring text = lowered(extension);
    for (const wchar_t* known : {L".wmv", L".asf", L".wmx", L".asx", L".wpl", L".wav"})
        if (text == known) return true;
    return false;
}

bool isJpegOrTiffFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"jpeg", L"jpg", L"jpe", L"tiff", L"tif"});
}

// A type text, when there is one, decides alone: type "image/png" makes a photo of any path. The
// path counts only when the type is empty.
bool isPhotoMedia(const std::wstring& path, const std::wstring& type)
{
    if (type.empty()) return isPhotoFile(path);
    return containsAny(lowered(type), {L"photo", L"image", L"picture"});
}

// Unlike the photo and video tests, this one still looks at the path when a type is given: type
// "video" with path "a.ogg" is audio here, and isVideoMedia accepts the same pair.
bool isAudioMedia(const std::wstring& path, const std::wstring& type)
{
    if (type.empty()) return isAudioFile(path);
    return containsAny(lowered(type), {L"audio", L"music"}) || containsAny(lowered(path), {L"mp3", L"ogg", L"flac"});
}

bool isVideoMedia(const std::wstring& path, const std::wstring& type)
{
    if (type.empty()) return isVideoFile(path);
    return containsAny(lowered(type), {L"video", L"film", L"movie"});
}

bool isUrl(const std::wstring& path)
{
    static const wchar_t* const kSchemes[] = {L"http://", L"rtsp://", L"mms://", L"pnm://", L"sdp://", L"file://"};
    // The scheme must open the path and is compared as written, without lowering. A path shorter
    // than the scheme compares unequal.
    for (const wchar_t* scheme : kSchemes)
        if (path.compare(0, std::wcslen(scheme), scheme) == 0)
            return true;
    return false;
}

bool isMp4VideoFile(const std::wstring& path)
{
    return containsAny(lowered(path), {L"mp4", L"mp4v", L"m4v", L".mov", L".hdmov"});
}

bool isMp4AudioFile(const std::wstring& path) { return containsAny(lowered(path), {L"m4a", L"m4b", L"m4p"}); }

bool isOggFile(const std::wstring& path) { return containsAny(lowered(path), {L"ogg", L"oga", L"ogv", L"ogm"}); }

bool isFlacFile(const std::wstring& path) { return containsAny(lowered(path), {L"flac"}); }

bool isWmaFile(const std::wstring& path) { return containsAny(lowered(path), {L"wma"}); }

bool isMpcFile(const std::wstring& path) { return containsAny(lowered(path), {L"mpc"}); }

bool isRealAudioFile(const std::wstring& path) { return containsAny(lowered(path), {L".ra", L".ram"}); }

bool isRealVideoFile(const std::wstring& path) { return containsAny(lowered(path), {L".rm", L".rmvb"}); }

bool isTaggableFile(const std::wstring& path)
{
    // Only the text from the last dot on is searched, so "/mp3/list.txt" is not taggable. The dot
    // stays in the cut text because ".wmv" needs it.
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    return containsAny(lowered(path.substr(dot)),
                       {L"jpeg", L"jpg", L"jpe", L"tiff", L"tif", L".wmv", L"wma", L"mp3", L"m4a"});
}

bool isWindowsMediaFile(const std::wstring& text, const std::wstring& scheme)
{
    return containsAny(lowered(text), {L".wmv", L"wma", L".asf", L".wmx", L".asx", L".wpl", L".wav", L"mp3", L"mpc"}) ||
           containsAny(lowered(scheme), {L"mms"});
}

bool isRealMediaFile(const std::wstring& text, const std::wstring& scheme)
{
    return containsAny(lowered(text), {L".rm", L".ra", L".ram", L".rv"}) || containsAny(lowered(scheme), {L"rtsp"});
}
