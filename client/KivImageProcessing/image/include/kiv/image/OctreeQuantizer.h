#pragma once
// The octree quantizer: at most maxColors - 1 opaque colours (254 with the
// 255 the image operations ask for) and one transparent entry after them.
// Alpha-0 pixels take the transparent entry whatever their colour; every
// other pixel the leaf of its colour in the reduced tree.

#include "kiv/image/ColorOctree.h"
#include "kiv/image/Quantizer.h"

class OctreeQuantizer : public Quantizer {
public:
    /// Throws the wide text "The number of colors should be less than 256"
    /// for maxColors of 256 or more.
    OctreeQuantizer(int maxColors, int colorBits);

    /// The palette position of transparent pixels, once a palette is made.
    int transparentIndex() const { return m_transparentIndex; }

protected:
    void addPixel(uint32_t argb) override;
    int pixelIndex(uint32_t argb) override;
    QVector<QRgb> makePalette(int red, int green, int blue) override;

private:
    ColorOctree m_tree;
    int m_maxColors;
    int m_transparentIndex{0};
};
