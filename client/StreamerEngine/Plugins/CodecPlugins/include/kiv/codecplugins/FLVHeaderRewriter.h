#pragma once
// The header block of an FLV stream rebuilt for the streams really produced:
// the FLV header's type flags (4 audio, 1 video), then an onMetaData script
// tag filled from the encoder settings and the medium in place of the
// muxer's own. The bytes the muxer wrote after its metadata tag (the codec
// sequence headers) are kept as they came. A block that cannot be rebuilt
// is passed on unchanged.

#include <cstdint>
#include <vector>

namespace kiv::codecplugins {

class FFMpegStreamingProfile;

class FLVHeaderRewriter {
public:
    /// header is not owned and must outlive the rewriter.
    FLVHeaderRewriter(const unsigned char* header, uint32_t headerSize, const FFMpegStreamingProfile& profile);

    /// Rebuilds the block; false (warned) when the header is not an FLV
    /// header with a whole first tag: the block is then the header unchanged.
    bool rewrite();
    const unsigned char* getBlock() const { return m_block.data(); }
    uint32_t getBlockSize() const { return static_cast<uint32_t>(m_block.size()); }

    /// Appends the metadata tag with its PreviousTagSize to out; its length.
    uint32_t writeMetaData(std::vector<unsigned char>& out) const;

private:
    const unsigned char* m_header;
    uint32_t m_headerSize;
    const FFMpegStreamingProfile& m_profile;
    std::vector<unsigned char> m_block;
};

} // namespace kiv::codecplugins
