#pragma once
// Identifiers of media kinds, format blocks and device categories of the
// capture layer. Our own values: nothing outside the process ever sees them,
// except that the subtypes of four-character codes keep the usual layout
// (the code in the first field, a fixed tail), so the code can be read back.

#include <cstdint>
#include <string>

namespace kiv {
namespace capture {

struct Guid {
    uint32_t data1{0};
    uint16_t data2{0};
    uint16_t data3{0};
    uint8_t data4[8]{};

    bool isNull() const;
    bool operator==(const Guid& other) const;
    bool operator!=(const Guid& other) const { return !(*this == other); }
    /// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    std::string toString() const;
    /// The subtype of a four-character code ("YUY2").
    static Guid fromFourcc(const char code[4]);
    /// One of the layer's own identifiers, numbered within a family.
    static Guid own(uint16_t family, uint32_t number);
};

/// The short name of a known identifier ("Video", "YUY2", "MPEG2Video"), or
/// its text form.
std::string guidName(const Guid& id);

namespace guids {
// Major types.
extern const Guid kNull;
extern const Guid kMediaVideo;
extern const Guid kMediaAudio;
extern const Guid kMediaStream;
extern const Guid kMediaAnalogVideo; ///< between simulated tuners, crossbars and cards
extern const Guid kMediaAnalogAudio;
// Subtypes.
extern const Guid kSubYuy2;
extern const Guid kSubRgb24;
extern const Guid kSubRgb32;
extern const Guid kSubPcm;
extern const Guid kSubIyuv;
extern const Guid kSubMpeg2Video;
extern const Guid kSubMpeg1Payload;
extern const Guid kSubMpeg2Program;
extern const Guid kSubMpeg2Transport;
// Format block kinds.
extern const Guid kFormatVideoInfo;
extern const Guid kFormatVideoInfo2;
extern const Guid kFormatMpeg2Video;
extern const Guid kFormatWaveFormatEx;
extern const Guid kFormatMpegVideo; ///< an MPEG-1 video info block, read as its video info header
// Device categories.
extern const Guid kCategoryTvTuner;
extern const Guid kCategoryTvAudio;
extern const Guid kCategoryCrossbar;
extern const Guid kCategoryCapture;
extern const Guid kCategoryEncoder;
extern const Guid kCategoryMultiplexer;
extern const Guid kCategoryBdaNetworkProvider;
extern const Guid kCategoryBdaNetworkTuner;
extern const Guid kCategoryBdaReceiver;
extern const Guid kCategoryAudioInput;
extern const Guid kCategoryVideoInput;
extern const Guid kCategoryLegacyFilter;     ///< filters registered on their own, not as devices
extern const Guid kCategoryVideoCompressor;
extern const Guid kCategoryAudioCompressor;
// Filter classes the layer can create.
extern const Guid kClassNullRenderer;
extern const Guid kClassMpeg2Demultiplexer;
// Tagged (protected) content, the filter that removes the tags, AC-3 audio,
// and the parts of the video control's time-shift buffer.
extern const Guid kSubEtdtTagged;
extern const Guid kSubDolbyAc3;
extern const Guid kSubMpeg1Audio;
extern const Guid kClassDtFilter;
extern const Guid kClassStreamBufferSink;
extern const Guid kClassStreamBufferSource;
extern const Guid kClassEncoderFeature;
} // namespace guids

} // namespace capture
} // namespace kiv
