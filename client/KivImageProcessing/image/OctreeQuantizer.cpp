/*
 * Reduces a picture to a small palette through a colour tree, with one more entry for
 * transparency; the palette must be made before indexes are asked for, because that step sets the
 * transparent index.
 */
#include "kiv/image/OctreeQuantizer.h"

#include <string>

namespace {

int checkedColors(int maxColors)
{
    if (maxColors >= 256) throw std::wstring(L"The number of colors should be less than 256");
    return maxColors < 2 ? 2 : maxColors;
}

} // namespace

OctreeQuantizer::OctreeQuantizer(int maxColors, int colorBits)
    : Quantizer(false), m_tree(colorBits), m_maxColors(checkedColors(maxColors))
{
}

void OctreeQuantizer::addPixel(uint32_t argb) { m_tree.addColor(argb); }

int OctreeQuantizer::pixelIndex(uint32_t argb)
{
    if (qAlpha(argb) == 0) return m_transparentIndex;
    return m_tree.paletteIndex(argb);
}

QVector<QRgb> OctreeQuantizer::makePalette(int red, int green, int blue)
{
    QVector<QRgb> palette;
    m_tree.makePalette(palette, m_maxColors - 1);
    // The transparent entry follows the tree's colours: after 40 of them it is index 40, and the
    // palette has 41 entries.
    m_transparentIndex = palette.size() < m_maxColors ? palette.size() : m_maxColors;
    palette.resize(m_transparentIndex + 1);
    palette[m_transparentIndex] = qRgba(red & 0xFF, green & 0xFF, blue & 0xFF, 0);
    return palette;
}
