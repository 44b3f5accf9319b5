/*
 * Decodes a PCX file held in memory into a Qt picture. The header is checked first, then the pixel
 * data is unpacked into one plain buffer in which each row holds its planes one after another.
 * From that buffer come either 32-bit pixels, for three or four 8-bit planes, or palette indexes
 * with a colour table. Any refusal gives a null picture.
 */
#include "kiv/image/PcxReader.h"
#include "kiv/image/ImageLimits.h"

#include <QVector>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t kHeader = 128;
// A run codes at most 63 bytes in two.
constexpr int64_t kLongestRun = 63;

// Header words are stored low byte first, whatever the machine's own order.
unsigned word(const uint8_t* p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }

QVector<QRgb> headerPalette(const uint8_t* data, int count)
{
    QVector<QRgb> table;
    for (int i = 0; i < count && i < 16; ++i)
        table.push_back(qRgb(data[16 + i * 3], data[17 + i * 3], data[18 + i * 3]));
    return table;
}

} // namespace

bool PcxReader::looksLike(const uint8_t* data, std::size_t size)
{
    if (!data || size < kHeader) return false;
    const uint8_t version = data[1], encoding = data[2], bits = data[3], planes = data[65];
    if (data[0] != 0x0A || (version != 0 && version != 2 && version != 3 && version != 4 && version != 5)) return false;
    // The words at 4 and 6 are the first column and row, those at 8 and 10 the last, so the last
    // may equal the first but not come before it.
    if (encoding > 1 || word(data + 8) < word(data + 4) || word(data + 10) < word(data + 6)) return false;
    // 1, 2, 4 or 8 bits in one plane; 1 bit in up to four planes; 8 bits in three or four.
    if (planes == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (bits == 1) return planes <= 4;
    return bits == 8 && (planes == 3 || planes == 4);
}

QImage PcxReader::read(const uint8_t* data, std::size_t size)
{
    if (!looksLike(data, size)) return QImage();
    const int bits = data[3], planes = data[65];
    // Both ends count: columns 0 to 639 make a width of 640.
    const int64_t width = static_cast<int64_t>(word(data + 8)) - word(data + 4) + 1;
    const int64_t height = static_cast<int64_t>(word(data + 10)) - word(data + 6) + 1;
    const int64_t lineBytes = word(data + 66);
    // A plane's line may be padded but must hold the width: 10 pixels of 1 bit need 2 bytes. The
    // pixel loops rely on this to stay inside the line.
    if (!kiv::image::sizeAllowed(width, height) || lineBytes * 8 < width * bits) return QImage();
    const int64_t total = lineBytes * planes * height;
    // A claimed size that the bytes cannot hold is refused before allocating.
    const int64_t available = static_cast<int64_t>(size - kHeader);
    if (total > (data[2] == 1 ? available * kLongestRun : available)) return QImage();

    std::vector<uint8_t> plain(static_cast<std::size_t>(total));
    std::size_t at = kHeader, out = 0;
    if (data[2] == 0) {
        std::copy(data + at, data + at + plain.size(), plain.begin());
        at += plain.size();
    } else {
        // Runs may cross plane and line ends.
        while (out < plain.size()) {
            if (at >= size) return QImage();
            uint8_t value = data[at++];
            std::size_t count = 1;
            // Two high bits mark a run, and the low six give its length: 0xC5 0x07 writes five
            // bytes of 7. A plain value of 0xC0 or more therefore has to be coded as a run of one.
            if ((value & 0xC0) == 0xC0) {
                if (at >= size) return QImage();
                count = value & 0x3F;
                value = data[at++];
            }
            // A last run longer than the space left is cut off at the end of the buffer.
            for (; count > 0 && out < plain.size(); --count) plain[out++] = value;
        }
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t stride = static_cast<std::size_t>(lineBytes) * planes;
    if (bits == 8 && planes >= 3) {
        QImage image(w, h, QImage::Format_RGB32);
        if (image.isNull()) return QImage();
        for (int y = 0; y < h; ++y) {
            const uint8_t* line = plain.data() + y * stride;
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            // A fourth plane is unpacked with the others but does not reach the picture.
            for (int x = 0; x < w; ++x)
                row[x] = qRgb(line[x], line[lineBytes + x], line[2 * lineBytes + x]);
        }
        return image;
    }

    QVector<QRgb> table;
    const int depth = bits * planes;
    if (bits == 8) {
        // Version 5 keeps 256 colours after a 0x0C mark at the end; without it, greys.
        if (size >= kHeader + 769 && data[size - 769] == 0x0C) {
            const uint8_t* p = data + size - 768;
            for (int i = 0; i < 256; ++i) table.push_back(qRgb(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]));
        } else {
            for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, i, i));
        }
    } else if (depth == 1) {
        table = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    } else {
        // The depth is at most 4 here, so the header's 16 entries cover every index.
        table = headerPalette(data, 1 << depth);
    }
    QImage image(w, h, QImage::Format_Indexed8);
    if (image.isNull()) return QImage();
    image.setColorTable(table);
    for (int y = 0; y < h; ++y) {
        const uint8_t* line = plain.data() + y * stride;
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            int index = 0;
            if (bits == 8) {
                index = line[x];
            } else {
                // Planes give the index's bits from the lowest; in a plane the
                // leftmost pixel sits in the highest bits.
                const int64_t bit = static_cast<int64_t>(x) * bits;
                for (int p = 0; p < planes; ++p) {
                    // With four 1-bit planes, pixel 10 is in byte 1 of each plane, shifted down by
                    // 5. If planes 0 and 2 have the bit set, the index is 1 + 4 = 5.
                    const uint8_t byte = line[p * lineBytes + bit / 8];
                    const int value = (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                    index |= value << (p * bits);
                }
            }
            row[x] = static_cast<uchar>(index);
        }
    }
    return image;
}
