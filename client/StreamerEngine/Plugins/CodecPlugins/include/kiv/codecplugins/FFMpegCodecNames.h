#pragma once
// The names by which the stream descriptions and FFmpeg call the same codecs
// and containers, in both directions.

#include <string>

namespace kiv::codecplugins {

/// The FFmpeg encoder name of a description codec name ("h264" -> "libx264");
/// a name the table lacks comes back unchanged (exact, case-sensitive).
/// decoderForm turns "mp3" into FFmpeg's "mp3" instead of "libmp3lame".
std::string toFFMpegCodecName(const std::string& name, bool decoderForm);

/// The FFmpeg decoder name of a description codec name ("wmv9" -> "wmv3",
/// "amr" -> "amrwb"); unknown names come back unchanged. Encoder names are of
/// no use to avcodec_find_decoder_by_name, hence a table of its own.
std::string toFFMpegDecoderName(const std::string& name);

/// The description codec name of an FFmpeg codec name ("wmv3" -> "wmv9").
std::string codecNameFromFFmpeg(const std::string& name);

/// The description format name of an FFmpeg input format name: the MOV/MP4
/// family is "mov", the ASF family "asf", any other unchanged.
std::string formatNameFromFFmpeg(const std::string& name);

} // namespace kiv::codecplugins
