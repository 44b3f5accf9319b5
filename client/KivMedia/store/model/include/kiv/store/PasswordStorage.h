#pragma once
// The stored form of an account password: the SHA-1 hex digest of the
// password, passed through a reversible scrambler so that the Password
// column holds neither the password nor the plain digest. The scrambler has
// no key: it only keeps the digest from being read at a glance. Never log
// what these functions take or give.
//
// Text is turned into bytes one UTF-16 unit at a time (a character above
// U+FFFF becomes its two surrogates, three bytes each), so BMP text hashes
// as its plain UTF-8.

#include <string>

/// The UTF-8 bytes of text, each UTF-16 unit encoded by itself.
std::string passwordBytes(const std::wstring& text);
/// The 40-character lower-case SHA-1 hex digest of the password, scrambled.
std::wstring hashAndScramblePassword(const std::wstring& password);
/// text scrambled (1 + 2n + ceil(n/5) characters for n bytes); empty stays empty.
std::wstring scramblePassword(const std::wstring& text);
/// The text that scramblePassword was given; empty for an empty, foreign or
/// damaged stored text.
std::wstring unscramblePassword(const std::wstring& stored);
