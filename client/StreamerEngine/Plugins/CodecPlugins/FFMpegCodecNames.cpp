/*
 * Translates codec and container names between the settings' own words and FFmpeg's. Each
 * direction has its own table, searched from the top with exact case, and a name without a row
 * passes through unchanged. The directions are not mirror images: "wmv9" encodes as "wmv2", but
 * decodes as "wmv3".
 */
#include "kiv/codecplugins/FFMpegCodecNames.h"

#include <strings.h>

namespace kiv::codecplugins {

namespace {

struct NamePair {
    const char* from;
    const char* to;
};

// Tried in order; "mp3" is handled before the table.
const NamePair kEncoderNames[] = {
    {"wmv9", "wmv2"}, {"wmv", "wmv2"},       {"wmv8", "wmv2"},       {"wmv7", "wmv2"},
    {"wma", "wmav2"}, {"aac", "aac"},        {"amr", "libamr_wb"},   {"libamr", "libamr_wb"},
    {"amr_nb", "libamr_nb"},                 {"mpeg2", "mpeg2video"}, {"svq", "flv"},
    {"h264", "libx264"},
};

const NamePair kDecoderNames[] = {
    {"wmv9", "wmv3"},   {"wmv", "wmv3"},    {"wmv8", "wmv2"},     {"wmv7", "wmv1"},
    {"wma", "wmav2"},   {"aac", "aac"},     {"mp3", "mp3"},       {"amr", "amrwb"},
    {"libamr", "amrwb"}, {"amr_nb", "amrnb"}, {"mpeg2", "mpeg2video"}, {"svq", "flv"},
    {"h264", "h264"},
};

const NamePair kFromFFmpeg[] = {
    {"wmv2", "wmv8"},     {"wmav2", "wma"},       {"libmp3lame", "mp3"}, {"libfaac", "aac"},
    {"libamr_wb", "amr"}, {"libamr_nb", "amr_nb"}, {"mpeg2video", "mpeg2"}, {"flv", "svq"},
};

template <std::size_t N>
std::string lookUp(const NamePair (&table)[N], const std::string& name)
{
    for (const NamePair& row : table)
        if (name == row.from)
            return row.to;
    return name;
}

} // namespace

// Only "mp3" depends on decoderForm; other names get their encoder form either way.
std::string toFFMpegCodecName(const std::string& name, bool decoderForm)
{
    if (name == "mp3")
        return decoderForm ? "mp3" : "libmp3lame";
    return lookUp(kEncoderNames, name);
}

std::string toFFMpegDecoderName(const std::string& name)
{
    return lookUp(kDecoderNames, name);
}

std::string codecNameFromFFmpeg(const std::string& name)
{
    // Ignores case, unlike the table, and has no row there.
    if (strcasecmp(name.c_str(), "wmv3") == 0)
        return "wmv9";
    return lookUp(kFromFFmpeg, name);
}

// Looks for parts because FFmpeg joins a demuxer's names: "mov,mp4,m4a,3gp,3g2,mj2" becomes "mov".
// A name matching neither group is returned as it is.
std::string formatNameFromFFmpeg(const std::string& name)
{
    for (const char* part : {"mov", "m4v", "mp4", "m4a"})
        if (name.find(part) != std::string::npos)
            return "mov";
    for (const char* part : {"asf", "wmv", "wma"})
        if (name.find(part) != std::string::npos)
            return "asf";
    return name;
}

} // namespace kiv::codecplugins
