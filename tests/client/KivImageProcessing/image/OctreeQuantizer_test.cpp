/*
 * Checks colour reduction at two levels: OctreeQuantizer turns a whole image into an indexed
 * picture, and ColorOctree, the tree of colours, is driven directly. The quantizer tests fix the
 * layout of the colour table, opaque colours first and one transparent entry last, and which
 * pixels get that entry. The tree tests show the order of use: addColor() for the pixels, reduce()
 * where leaves must be merged, makePalette() to build the table, and only then paletteIndex() to
 * look a colour up.
 */
#include "kiv/image/ColorOctree.h"
#include "kiv/image/OctreeQuantizer.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

QImage quantized(const QImage& source, OctreeQuantizer& quantizer, int r = 255, int g = 0, int b = 255)
{
    return quantizer.quantize(source, r, g, b);
}

} // namespace

TEST(OctreeQuantizer, AskingForTooManyColoursIsRefused)
{
    for (int colours : {256, 300}) {
        try {
            OctreeQuantizer quantizer(colours, 8);
            // Does not end the test, so 300 is tried even if 256 was accepted.
            ADD_FAILURE() << colours << " colours were accepted";
        } catch (const std::wstring& text) {
            EXPECT_EQ(text, L"The number of colors should be less than 256");
        }
    }
    EXPECT_NO_THROW(OctreeQuantizer(255, 8));
}

TEST(OctreeQuantizer, OneColourGivesOneEntryAndTheTransparentOneAfterIt)
{
    QImage source(20, 10, QImage::Format_ARGB32);
    source.fill(qRgb(200, 100, 50));
    OctreeQuantizer quantizer(255, 8);
    const QImage out = quantized(source, quantizer, 1, 2, 3);
    ASSERT_EQ(out.format(), QImage::Format_Indexed8);
    ASSERT_EQ(out.size(), source.size());
    ASSERT_EQ(out.colorCount(), 2);
    EXPECT_EQ(out.color(0), qRgba(200, 100, 50, 255));
    // The entry keeps the colour the caller asked for but has alpha 0.
    EXPECT_EQ(out.color(1), qRgba(1, 2, 3, 0));
    EXPECT_EQ(quantizer.transparentIndex(), 1);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixelIndex(x, y), 0);
}

TEST(OctreeQuantizer, AlphaZeroPixelsTakeTheTransparentIndexWhateverTheirColour)
{
    QImage source(4, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(10, 20, 30, 255));
    source.setPixel(1, 0, qRgba(10, 20, 30, 0)); // the opaque pixel's colour, transparent
    source.setPixel(2, 0, qRgba(250, 0, 0, 0));
    source.setPixel(3, 0, qRgba(250, 250, 250, 128)); // half transparent counts as opaque
    OctreeQuantizer quantizer(255, 8);
    const QImage out = quantized(source, quantizer);
    const int transparent = quantizer.transparentIndex();
    EXPECT_NE(out.pixelIndex(0, 0), transparent);
    EXPECT_EQ(out.pixelIndex(1, 0), transparent);
    EXPECT_EQ(out.pixelIndex(2, 0), transparent);
    EXPECT_NE(out.pixelIndex(3, 0), transparent);
    EXPECT_EQ(qAlpha(out.color(transparent)), 0);
}

TEST(OctreeQuantizer, ColoursAlikeInTheirTopFourBitsShareOneAveragedEntry)
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgb(0x80, 0x40, 0x20));
    source.setPixel(1, 0, qRgb(0x8E, 0x4A, 0x2C)); // same top nibbles
    OctreeQuantizer quantizer(255, 8);
    const QImage out = quantized(source, quantizer);
    EXPECT_EQ(out.pixelIndex(0, 0), out.pixelIndex(1, 0));
    EXPECT_EQ(out.colorCount(), 2);
    // The averages are 0x87, 0x45 and 0x26. They come from the full bytes, not from the shared top
    // nibbles 8, 4 and 2.
    EXPECT_EQ(out.color(0), qRgba((0x80 + 0x8E) / 2, (0x40 + 0x4A) / 2, (0x20 + 0x2C) / 2, 255));
}

TEST(OctreeQuantizer, ManyColoursAreReducedToAtMost254AndEveryPixelIsMapped)
{
    // 4096 leaves (every top-nibble triple), more pixels for some colours.
    QImage source(64, 64, QImage::Format_ARGB32);
    // The twelve bits of i are read as three nibbles: i = 0x123 is pixel (35, 4) with the colour
    // (0x10, 0x20, 0x30).
    for (int i = 0; i < 4096; ++i)
        source.setPixel(i % 64, i / 64, qRgb((i >> 8) * 16, ((i >> 4) & 15) * 16, (i & 15) * 16));
    OctreeQuantizer quantizer(255, 8);
    const QImage out = quantized(source, quantizer);
    ASSERT_FALSE(out.isNull());
    // At most 254 colours and the transparent entry.
    EXPECT_LE(out.colorCount(), 255);
    EXPECT_EQ(quantizer.transparentIndex(), out.colorCount() - 1);
    std::set<int> used;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int index = out.pixelIndex(x, y);
            // No source pixel has alpha 0, so none may get the last index.
            ASSERT_LT(index, quantizer.transparentIndex());
            used.insert(index);
        }
    // Guards against a reduction that merges everything into one colour, which the checks above
    // would let pass.
    EXPECT_GT(used.size(), 1u);
}

TEST(ColorOctree, ReductionTakesTheNewestNodeOfTheDeepestLevelFirst)
{
    ColorOctree tree(8);
    // Two level-7 parents: A (made first, two leaves) and B (made last, two leaves).
    const uint32_t a1 = qRgb(0x00, 0x00, 0x00), a2 = qRgb(0x00, 0x00, 0x10);
    // Within a pair blue differs only in bit 4, while the pairs differ from each other in bit 5.
    // So the two colours of a pair are the ones that share a parent.
    const uint32_t b1 = qRgb(0x00, 0x00, 0x20), b2 = qRgb(0x00, 0x00, 0x30);
    for (uint32_t c : {a1, a2, b1, b2}) tree.addColor(c);
    EXPECT_EQ(tree.leafCount(), 4);
    ASSERT_TRUE(tree.reduce());
    // Two leaves became one: 4 - 2 + 1 = 3.
    EXPECT_EQ(tree.leafCount(), 3);
    QVector<QRgb> palette;
    tree.makePalette(palette, 254);
    // A's leaves are still apart; B's are one averaged leaf.
    ASSERT_EQ(palette.size(), 3);
    EXPECT_NE(tree.paletteIndex(a1), tree.paletteIndex(a2));
    EXPECT_EQ(tree.paletteIndex(b1), tree.paletteIndex(b2));
    EXPECT_EQ(palette[tree.paletteIndex(b1)], qRgba(0, 0, 0x28, 255));
}

TEST(ColorOctree, AColourNotCountedIsAnError)
{
    ColorOctree tree(8);
    tree.addColor(qRgb(0, 0, 0));
    QVector<QRgb> palette;
    tree.makePalette(palette, 254);
    try {
        // White was never added, so the tree has no leaf for it.
        tree.paletteIndex(qRgb(255, 255, 255));
        ADD_FAILURE() << "no error";
    } catch (const std::wstring& text) {
        EXPECT_EQ(text, L"GetPaletteIndex : didn't expect this!");
    }
}

TEST(ColorOctree, AveragesOfLargeImagesDoNotOverflow)
{
    // 20 million white pixels: their channel sums pass 2^32.
    ColorOctree tree(8);
    // 20,000,000 x 255 is 5,100,000,000, more than 32 bits hold. A sum wrapped to 805,032,704
    // would average to 40 instead of 255.
    for (int i = 0; i < 20000000; ++i) tree.addColor(qRgb(255, 255, 255));
    QVector<QRgb> palette;
    tree.makePalette(palette, 254);
    ASSERT_EQ(palette.size(), 1);
    EXPECT_EQ(palette[0], qRgba(255, 255, 255, 255));
}
