#pragma once
#include <string>

namespace kiv::vekclient {

/// The SHA-1 digest of the text's UTF-8 form as 40 lower-case hex digits
/// (empty when the digest cannot be computed).
std::wstring sha1Hex(const std::wstring& text);

/// Overwrites a secret before its memory is given back.
void wipeSecret(std::wstring& text);
void wipeSecret(std::string& text);

} // namespace kiv::vekclient
