#pragma once
// The stream proxy's MIME table and its identifier digest.

#include <string>

namespace kiv::streamerproxy {

/// The MIME type served for a file extension (any case); the audio flag
/// decides where one extension carries either audio or video.
std::wstring mimeTypeForExtension(const std::wstring& extension, bool audio);

/// 32 lower-case hexadecimal digits of the MD5 digest of the text's UTF-8 bytes.
std::string md5Hex(const std::wstring& text);

/// A session key as logs may show it: its first four characters, then "****".
std::wstring maskedSessionKey(const std::wstring& key);

} // namespace kiv::streamerproxy
