#pragma once
// An image handle of the image operations: its encodings and its size.

#include <cstdint>
#include <string>

/// Encodings: 0 JPEG, 1 GIF, 2 PNG, 3 raw 24-bit RGB rows.
using ImageKind = int32_t;
constexpr ImageKind kImageJpeg = 0;
constexpr ImageKind kImageGif = 1;
constexpr ImageKind kImagePng = 2;
constexpr ImageKind kImageRaw = 3;

class IMyImage {
public:
    virtual ~IMyImage();
    /// The image encoded in kind, in a block from malloc (freed with free)
    /// of count bytes; null with count 0 on failure.
    virtual unsigned char* getBytes(ImageKind kind, uint32_t& count) = 0;
    /// Writes the image encoded in kind to path: 0 written, 1 writing
    /// failed, -1 for a null image.
    virtual int save(const std::wstring& path, ImageKind kind) = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
};
