#pragma once
// The raw picture formats of the stream descriptions as FFmpeg names them.

namespace kiv::codecplugins {

/// FFmpeg's pixel format (an AVPixelFormat value) of a raw video format;
/// RGB24 for an unknown one. YUV422 is packed YUYV 4:2:2.
int rawVideoFormatToPixelFormat(int rawFormat);

/// Bits per pixel of a raw video format; 24 for an unknown one.
int rawVideoFormatBitsPerPixel(int rawFormat);

} // namespace kiv::codecplugins
