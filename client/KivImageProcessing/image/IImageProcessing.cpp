/*
 * Loads pictures by path and maps between image kinds, extensions and MIME types. JPEG is the
 * fallback in all the mappings.
 */
#include "kiv/image/IImageProcessing.h"
#include "kiv/image/CoverArt.h"

#include <cwctype>

IImageProcessing::~IImageProcessing() = default;

std::unique_ptr<IMyImage> IImageProcessing::loadImage(const std::wstring& path)
{
    // Media files are not decoded themselves: their embedded picture is loaded instead, and
    // without one the result is null.
    if (!hasCoverArtSupport(path)) return loadFromFile(path);
    std::unique_ptr<unsigned char[]> picture;
    uint32_t count = 0;
    std::wstring mime;
    if (CoverArt::extractPictureTag(path, picture, count, mime) != 0) return nullptr;
    return loadFromBytes(picture.get(), count);
}

ImageKind IImageProcessing::getImageKind(const std::wstring& pathOrExtension)
{
    std::wstring text = pathOrExtension;
    const std::size_t dot = text.find_last_of(L'.');
    // A text that starts with a dot is taken as an extension already. "a/b.PNG" is cut to ".PNG"
    // and then lowered; "png" without a dot ends up as JPEG.
    if (!text.empty() && text[0] != L'.' && dot != std::wstring::npos && dot > 0) text = text.substr(dot);
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    if (text == L".gif") return kImageGif;
    if (text == L".png") return kImagePng;
    return kImageJpeg;
}

std::wstring IImageProcessing::getKindExtension(ImageKind kind)
{
    if (kind == kImageGif) return L".gif";
    if (kind == kImagePng) return L".png";
    return L".jpg";
}

std::wstring IImageProcessing::getKindMimeType(ImageKind kind)
{
    if (kind == kImageGif) return L"image/gif";
    if (kind == kImagePng) return L"image/png";
    return L"image/jpeg";
}
