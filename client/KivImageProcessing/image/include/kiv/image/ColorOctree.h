#pragma once
// The colour tree of the octree quantizer. Level L (0 to 7) picks a child by
// bit (11 - L) of each channel, so levels 0 to 3 always take child 0 and
// levels 4 to 7 tell the top four bits of red, green and blue apart; leaves
// sit at the depth given (8). Nodes made above the leaves are kept newest
// first per level, the order in which they are reduced.

#include <QRgb>
#include <QVector>

#include <cstdint>
#include <memory>

struct ColorOctreeNode {
    bool leaf{false};
    uint32_t pixelCount{0};
    // 64-bit: a large image of one bright colour outgrows 32-bit sums.
    uint64_t red{0}, green{0}, blue{0};
    std::unique_ptr<ColorOctreeNode> children[8];
    ColorOctreeNode* nextReducible{nullptr};
    int paletteIndex{0};
};

class ColorOctree {
public:
    /// A tree whose leaves sit at level colorBits (1 to 8).
    explicit ColorOctree(int colorBits);
    ~ColorOctree();
    ColorOctree(const ColorOctree&) = delete;
    ColorOctree& operator=(const ColorOctree&) = delete;

    /// The child index of a colour at level.
    static int childIndex(uint32_t argb, int level);

    /// Counts one pixel; a run of equal pixels goes to the previous leaf at once.
    void addColor(uint32_t argb);
    /// Folds the newest node of the deepest level that has one into a leaf.
    /// False when nothing is left to fold.
    bool reduce();
    /// Reduces until at most maxColors leaves remain, then numbers the leaves
    /// depth first and appends their average colours (alpha 255) to palette.
    void makePalette(QVector<QRgb>& palette, int maxColors);
    /// The palette index of an opaque colour counted before makePalette.
    /// Throws the wide text "GetPaletteIndex : didn't expect this!" for a
    /// colour whose branch does not exist.
    int paletteIndex(uint32_t argb) const;

    int leafCount() const { return m_leafCount; }

private:
    void number(ColorOctreeNode* node, QVector<QRgb>& palette);

    std::unique_ptr<ColorOctreeNode> m_root;
    int m_leafCount{0};
    ColorOctreeNode* m_reducible[8]{};
    int m_colorBits;
    ColorOctreeNode* m_previousNode{nullptr};
    uint32_t m_previousColor{0};
};
