/*
 * Maps a MIME type to a file extension by looking for known words in it, with letter case
 * counting. The groups are tried in order and the first hit wins; without a hit the result is
 * empty.
 */
#include "kiv/streamer/MimeTypes.h"

#include <initializer_list>

namespace kiv::streamer {

namespace {

// A word counts only where it stands after the first character.
bool containsAfterStart(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.find(word, 1) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::string extensionFromMimeType(const std::string& mimeType)
{
    if (containsAfterStart(mimeType, {"wmv", "wma", "asf"}))
        return "asf";
    if (containsAfterStart(mimeType, {"flv", "fla"}))
        return "flv";
    if (containsAfterStart(mimeType, {"mp4", "mov", "m4v", "m4a", "quicktime", "3gp"}))
        return "mov";
    // "audio/mpeg" gives "mp3", "video/mpeg" gives "mpeg".
    if (containsAfterStart(mimeType, {"mpeg"}))
        return mimeType.compare(0, 5, "audio") == 0 ? "mp3" : "mpeg";
    return {};
}

} // namespace kiv::streamer
