#pragma once
// The stream URLs that the stream proxy hands to remote players: the URL
// template of a stream profile, the date wildcards a medium's own URL may
// hold, codec-name normalisation and the path of a file sent from disk.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>

namespace kiv::streamerproxy {

/// The URL template built from a profile and what comes back with it.
struct StreamUrlTemplate {
    /// "SCHEME://HOST:PORT/KEY/ID/%s/%s.%s[?QUERY]"; every "%" that the
    /// scheme, host, key or query bring is doubled, so formatUrl gives it back.
    std::wstring text;
    /// The profile's "audioExtension" or "videoExtension".
    std::wstring extension;
};

/// The template for profileId and sessionKey on host: the scheme is the
/// transport URL value, else the transport value, of the audio or video
/// names (names compared without case; a later pair wins); "mms" becomes
/// "http"; the RTSP port for "rtsp", the HTTP port otherwise. At most 1024
/// characters of the host and 256 of the key are used. Throws what the pair
/// readers throw on a list that is not one.
StreamUrlTemplate buildStreamUrlTemplate(int32_t profileId, const std::wstring& sessionKey,
                                         const std::wstring& host, uint16_t httpPort, uint16_t rtspPort, bool audio,
                                         const VARIANT& profile, const std::wstring& query);

/// The template's three "%s" filled with component, name and extension (in
/// that order) and every "%%" made "%"; the fillers are taken literally.
std::wstring formatStreamUrl(const std::wstring& urlTemplate, const std::wstring& component, const std::wstring& name,
                             const std::wstring& extension);

/// Replaces the "{yyyymmdd}"-style date parts of url (letters y, m, d in
/// either case; not at the URL's first character) by today's local date;
/// true when one was replaced. A braced part with any other character
/// stops the replacement and leaves it as written.
bool ReplaceWildcardInUrl(std::wstring& url);
/// The same with the date given (year, month 1-12, day), for callers that
/// know the day and for tests.
bool replaceWildcardInUrlOn(std::wstring& url, int year, int month, int day);

/// "Windows Media Video 7"/"V7" and likewise 8 and 9 become "wmv7", "wmv8",
/// "wmv9"; other names stay.
std::wstring normaliseVideoCodecName(const std::wstring& name);
/// A name holding "Windows Media Audio" becomes "wma"; other names stay.
std::wstring normaliseAudioCodecName(const std::wstring& name);

/// The URL's path after its host: "rtsp://" read as "http://", everything up
/// to the first "://" and then up to the first "/" cut.
std::wstring toDirectFilePath(const std::wstring& url);

} // namespace kiv::streamerproxy
