#pragma once
// The characters of the XML that this system writes for players and control
// points (DIDL-Lite, SOAP answers, device descriptions). XML 1.0 allows only
// #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]; a
// parser refuses the whole document for one other character, so one odd tag
// or file name would hide a whole listing. Every writer passes its text
// through this rule: a character outside the set, and every ill-formed UTF-8
// sequence (one per maximal subpart), is written as U+FFFD. Stored texts
// keep what they hold; only what is written changes.

#include <cstddef>
#include <string>

namespace kiv::foundation {

/// The UTF-8 bytes of U+FFFD, written in place of what XML may not hold.
constexpr char kXmlReplacement[] = "\xEF\xBF\xBD";
constexpr std::size_t kXmlReplacementLength = 3;

/// True when byte c is by itself a whole character that XML allows (ASCII
/// other than the C0 controls; tab, LF and CR allowed): the writers' quick
/// path, for which xmlCharAt is not needed.
constexpr bool isPlainXmlByte(unsigned char c)
{
    return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
}

/// The rule: the UTF-8 sequence at text (left bytes, at least 1). Returns
/// the bytes it takes (at least 1); allowed tells whether they are one
/// character that XML allows, to be copied as they are, or are to be
/// written as U+FFFD.
std::size_t xmlCharAt(const char* text, std::size_t left, bool& allowed);

/// text (n bytes) appended to out as XML character data or an attribute
/// value: &, <, >, ' and " as entities, and every other character under the rule.
void appendXmlEscaped(std::string& out, const char* text, std::size_t n);

/// text (n bytes) appended to out under the rule only, for text that is
/// already markup.
void appendXmlChars(std::string& out, const char* text, std::size_t n);

} // namespace kiv::foundation
