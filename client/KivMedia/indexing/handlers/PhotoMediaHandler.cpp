#include "kiv/indexing/PhotoMediaHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaKinds.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <fstream>

namespace {

std::wstring extensionOf(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

bool isPcx(const std::wstring& path)
{
    std::wstring extension = extensionOf(path);
    for (wchar_t& c : extension)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return extension.find(L"pcx") != std::wstring::npos;
}

// The size in a PCX header: maker byte 10, run-length encoding 0 or 1, and
// the inclusive window Xmin, Ymin, Xmax, Ymax as little-endian words.
bool pcxSize(const std::wstring& path, int& width, int& height)
{
    std::ifstream in(kiv::platform::wideToFileName(path), std::ios::binary);
    unsigned char head[128];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    if (head[0] != 10 || head[2] > 1) return false;
    auto word = [&](int at) { return head[at] | (head[at + 1] << 8); };
    width = word(8) - word(4) + 1;
    height = word(10) - word(6) + 1;
    return width > 0 && height > 0;
}

// The MIME type of the picture format the file's bytes hold (a PNG named
// .jpg is image/png); empty for a format the library has no name for.
std::wstring pictureMimeType(const std::wstring& path)
{
    if (isPcx(path)) return L"image/x-pcx";
    const std::string format = QImageReader::imageFormat(QString::fromStdWString(path)).toStdString();
    for (const char* known : {"jpeg", "png", "gif", "bmp", "tiff", "webp"})
        if (format == known) return L"image/" + kiv::platform::utf8ToWide(format);
    return std::wstring();
}

} // namespace

bool PhotoMediaHandler::canHandle(const FileRecord& record)
{
    if (record.value(L"mediaType").compare(0, 5, L"photo") == 0) return true;
    return isPhotoFile(extensionOf(record.path));
}

void PhotoMediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    record.setWhenAbsent(L"mediaType", L"photo.file");
    if (!record.hasValue(L"width") || !record.hasValue(L"height")) {
        int width = 0, height = 0;
        bool sized = false;
        if (isPcx(record.path)) {
            sized = pcxSize(record.path, width, height);
        } else {
            // The header's size first: decoding a picture that claims a huge
            // size would allocate all of it. Only a format that states no
            // size in its header is decoded.
            QImageReader reader(QString::fromStdWString(record.path));
            QSize size = reader.size();
            if (!size.isValid()) {
                const QImage image = reader.read();
                if (!image.isNull()) size = image.size();
            }
            sized = size.isValid() && size.width() > 0 && size.height() > 0;
            width = size.width();
            height = size.height();
        }
        if (sized) {
            record.properties[L"width"] = std::to_wstring(width);
            record.properties[L"height"] = std::to_wstring(height);
        } else if (isDebugLogEnabled()) {
            logDebug(L"PhotoMediaHandler::processMetadata : Couldn't open picture : \n%ls", record.path.c_str());
        }
    }
    if (!record.hasValue(L"mimeType")) {
        const std::wstring mime = pictureMimeType(record.path);
        if (!mime.empty()) record.properties[L"mimeType"] = mime;
    }
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200 && isDebugLogEnabled())
        logDebug(L"[PhotoMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(took));
}
