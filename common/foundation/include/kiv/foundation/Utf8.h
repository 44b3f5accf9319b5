#pragma once
// The system's UTF-8 codec (narrow text is UTF-8, wide text holds code
// points). The one implementation lives in the platform layer.

#include "kiv/platform/Text.h"

using kiv::platform::utf8DecodeChar;
using kiv::platform::utf8DecodeLoop;
using kiv::platform::utf8EncodeLoop;
using kiv::platform::utf8EncodeUnit;
using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

#include <string>

/// Replaces out with the UTF-8 text decoded (ill-formed sequences become
/// U+FFFD); an empty source gives an empty result.
void assignWideFromUtf8(std::wstring& out, const std::string& utf8);
/// The same for a C string up to its first zero byte; a null pointer gives
/// the empty text.
void assignWideFromUtf8CString(std::wstring& out, const char* utf8);
