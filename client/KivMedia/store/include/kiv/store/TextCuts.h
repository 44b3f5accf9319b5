#pragma once
// The fixed cuts of the media library's texts: the word splitter of the word
// index and the piece splitters of property values. Stored texts and searched
// texts go through the same cuts, so a search finds what was stored.
//
// Every splitter takes its text by value and appends to the caller's list
// (nothing is removed). Tokens are cut as CStdStr::Tokenize cuts them: runs
// of separators give no empty tokens. Lower-casing uses one fixed mapping of
// the Unicode simple case rules (Qt's tables), never the C locale, so every
// process makes the same words whatever LANG says.

#include "kiv/foundation/CStdStr.h"

#include <string>
#include <vector>

/// The list the splitters append to.
using TextPieces = std::vector<std::wstring>;

/// text in lower case by the fixed mapping.
CStdStr<wchar_t> toLowerFixed(CStdStr<wchar_t> text);

/// The index words of text: trimmed, lower-cased, cut at punctuation (every
/// ASCII punctuation character but '.') and blank, tab, line feed, form feed;
/// a token is kept (with its inner full stops) unless nothing is left of it
/// once punctuation and full stops are removed. Duplicates are kept.
bool splitIntoWords(CStdStr<wchar_t> text, TextPieces& words);
/// word without punctuation, full stops, blanks, line feeds, tabs or form feeds at either end.
CStdStr<wchar_t> trimWordPunctuation(CStdStr<wchar_t> word);
/// word without any punctuation or full stop (blanks stay).
CStdStr<wchar_t> stripWordPunctuation(CStdStr<wchar_t> word);
/// The tokens of the trimmed, lower-cased text at separators, each trimmed
/// of white space (a token of white space only gives an empty text).
bool splitToLowerTokens(CStdStr<wchar_t> text, TextPieces& pieces, const wchar_t* separators);

/// The fields of a date: tokens at ':', '/', ' ' and '-'.
bool splitFieldsBySeparators(CStdStr<wchar_t> text, TextPieces& pieces);
/// The parts of a media type: tokens at '.'.
bool splitMediaType(CStdStr<wchar_t> text, TextPieces& pieces);
/// The parts of any other value: tokens at '/', '\' and ':'.
bool splitAtPathSeparators(CStdStr<wchar_t> text, TextPieces& pieces);
/// The components of a file path: the folders (tokens at '/'), then the
/// parent folder, the base name and the extension, each when not empty.
bool splitPathLevels(CStdStr<wchar_t> text, TextPieces& pieces);
/// The levels of a virtual path: the text up to the second '/' (or the whole
/// text), then the tokens at '/' after it.
bool splitVirtualPath(CStdStr<wchar_t> text, TextPieces& pieces);
/// Base name and extension (cut at the last '.' when it is not the first character).
bool splitFileName(CStdStr<wchar_t> text, TextPieces& pieces);
/// The characters that part two levels of a value of the property (names
/// without case), as normalizePropertyValue cuts them.
const wchar_t* levelSeparatorsOf(CStdStr<wchar_t> name);
/// The pieces of value by its property: date fields for a date property, the
/// file-name, path, virtual-path or media-type cut for "filename", "path",
/// "virtualPath", "mediaType" (names without case), else splitAtPathSeparators.
/// False, appending nothing, when name or value is empty.
bool normalizePropertyValue(CStdStr<wchar_t> name, CStdStr<wchar_t> value, TextPieces& pieces);
