/*
 * Sorts colours into a tree of up to eight children a node and turns its leaves into a palette.
 * addColor runs for each pixel and sums the channels in the leaf it reaches; makePalette then
 * merges leaves until few enough remain and numbers them; only after that does paletteIndex give
 * meaningful answers. Parents own their children, while m_reducible chains the inner nodes of each
 * level by plain pointers.
 */
#include "kiv/image/ColorOctree.h"

#include <string>

namespace {

constexpr uint32_t kLevelMask[12] = {0x800, 0x400, 0x200, 0x100, 0x80, 0x40, 0x20, 0x10, 0x8, 0x4, 0x2, 0x1};

} // namespace

ColorOctree::ColorOctree(int colorBits) : m_root(std::make_unique<ColorOctreeNode>()), m_colorBits(colorBits)
{
    // Kept to 1 to 8, so the tree has at least one level below the root and every level stays
    // inside kLevelMask.
    if (m_colorBits < 1) m_colorBits = 1;
    if (m_colorBits > 8) m_colorBits = 8;
}

ColorOctree::~ColorOctree() = default;

// One bit of each channel forms the index, red as 4, green as 2, blue as 1. Level 4 tests 0x80:
// for 0xFF0080 red gives 0x80 >> 5 = 4, green 0 and blue 0x80 >> 7 = 1, so child 5.
int ColorOctree::childIndex(uint32_t argb, int level)
{
    const uint32_t mask = kLevelMask[level];
    const uint32_t red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
    return static_cast<int>(((red & mask) >> (9 - level)) | ((green & mask) >> (10 - level)) |
                            ((blue & mask) >> (11 - level)));
}

void ColorOctree::addColor(uint32_t argb)
{
    ColorOctreeNode* node = nullptr;
    // A run of equal pixels skips the descent; the remembered node is valid only until the next
    // reduce().
    if (m_previousNode && argb == m_previousColor) {
        node = m_previousNode;
    } else {
        m_previousColor = argb;
        node = m_root.get();
        for (int level = 0; !node->leaf; ++level) {
            std::unique_ptr<ColorOctreeNode>& child = node->children[childIndex(argb, level)];
            if (!child) {
                child = std::make_unique<ColorOctreeNode>();
                const int childLevel = level + 1;
                if (childLevel == m_colorBits) {
                    child->leaf = true;
                    ++m_leafCount;
                } else {
                    // New inner nodes go to the front of their level's list, so reduce() takes the
                    // newest first.
                    child->nextReducible = m_reducible[childLevel];
                    m_reducible[childLevel] = child.get();
                }
            }
            node = child.get();
        }
    }
    node->pixelCount += 1;
    node->red += (argb >> 16) & 0xFF;
    node->green += (argb >> 8) & 0xFF;
    node->blue += argb & 0xFF;
    m_previousNode = node;
}

bool ColorOctree::reduce()
{
    // The deepest level with a listed node is taken, so all children of that node are leaves and
    // none of those freed below is still in a list.
    int level = m_colorBits - 1;
    while (level > 1 && !m_reducible[level]) --level;
    ColorOctreeNode* node = m_reducible[level];
    if (!node) return false;
    m_reducible[level] = node->nextReducible;
    node->nextReducible = nullptr;
    int children = 0;
    for (std::unique_ptr<ColorOctreeNode>& child : node->children) {
        if (!child) continue;
        node->red += child->red;
        node->green += child->green;
        node->blue += child->blue;
        node->pixelCount += child->pixelCount;
        child.reset();
        ++children;
    }
    node->leaf = true;
    // The children go and their parent becomes a leaf: with three children the count falls by two,
    // with a single child it stays the same.
    m_leafCount -= children - 1;
    // That node may have been freed.
    m_previousNode = nullptr;
    return true;
}

void ColorOctree::makePalette(QVector<QRgb>& palette, int maxColors)
{
    while (m_leafCount > maxColors)
        if (!reduce()) break;
    number(m_root.get(), palette);
}

void ColorOctree::number(ColorOctreeNode* node, QVector<QRgb>& palette)
{
    if (node->leaf) {
        // Indexes follow the depth-first order and count from what the palette already holds.
        node->paletteIndex = palette.size();
        const uint64_t n = node->pixelCount ? node->pixelCount : 1;
        palette.push_back(qRgba(static_cast<int>(node->red / n), static_cast<int>(node->green / n),
                                static_cast<int>(node->blue / n), 255));
        return;
    }
    for (std::unique_ptr<ColorOctreeNode>& child : node->children)
        if (child) number(child.get(), palette);
}

int ColorOctree::paletteIndex(uint32_t argb) const
{
    const ColorOctreeNode* node = m_root.get();
    for (int level = 0; !node->leaf; ++level) {
        node = node->children[childIndex(argb, level)].get();
        // A colour whose branch was never added ends here, unless a merged leaf was met higher up.
        if (!node) throw std::wstring(L"GetPaletteIndex : didn't expect this!");
    }
    return node->paletteIndex;
}
