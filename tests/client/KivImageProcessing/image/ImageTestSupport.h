#pragma once
// Fixtures of the image tests: pictures drawn with Qt, audio files made by
// ffmpeg and tagged with TagLib, all in a fresh folder per test.

#include "CiSkip.h"
#include "TempRoot.h"

#include "kiv/platform/Text.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace imagetest {

/// A picture with a different colour in every 16 x 16 block.
inline QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x / 16 * 40) & 0xFF, (y / 16 * 60) & 0xFF, ((x + y) / 16 * 25) & 0xFF));
    return image;
}

inline std::vector<uint8_t> encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::wstring wide(const std::string& path) { return kiv::platform::fileNameToWide(path); }

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    const std::string bytes = readFileBytes(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

/// The output of a shell command (test-made paths only).
inline std::string output(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

inline bool haveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

/// One second of a tone in codec, written to path by ffmpeg; false when it fails.
inline bool makeAudio(const std::string& path, const std::string& codec)
{
    const std::string command = "ffmpeg -nostdin -y -v error -f lavfi -i sine=frequency=440:duration=1 -c:a " +
                                codec + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

/// A fresh $KIV_ROOT with a folder for the test's files.
class ImageFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = root.path() + "/files";
        std::filesystem::create_directories(folder);
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    TempRoot root;
    std::string folder;
};

} // namespace imagetest
