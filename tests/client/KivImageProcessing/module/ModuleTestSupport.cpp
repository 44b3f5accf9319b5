/*
 * Builds the inputs and unpacks the answers for the image service tests, so that they can work
 * with ordinary C++ values. A test turns a list of Param values into a VARIANT array, reaches the
 * handler by its service name or through the bus, and then takes the bytes out of the answer and
 * decodes them into a picture. The helpers keep no state between calls apart from one constant
 * table of handlers. Buffers handed out by the called code are copied into vectors and released
 * here, each in the way its source requires.
 */
#include "ModuleTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>

#include <cstdlib>
#include <map>

// Maps service names to member functions, so a test can call a handler without registering it. The
// names must match the declared ones exactly; at() throws for an unknown name, so a misspelt
// service fails the test instead of calling nothing.
CVekCtrlTestAccess::Handler CVekCtrlTestAccess::handler(const std::wstring& service)
{
    static const std::map<std::wstring, Handler> table = {
        {L"Resize Image And Get Bytes", &CVekCtrl::resizeImageAndGetBytesHandler},
        {L"Resize Image And Get Bytes From Id", &CVekCtrl::resizeImageAndGetBytesFromId},
        {L"Resize Image And Get Bytes From Bytes", &CVekCtrl::ResizeImageAndGetBytesFromBytes},
        {L"IsReady", &CVekCtrl::IsReady},
        {L"Is Thumbnail In DB", &CVekCtrl::IsThumbnailInDB},
        {L"Are Thumbnails In DB", &CVekCtrl::IsThumbnailInDBList},
        {L"Add To Thumb DB", &CVekCtrl::AddToThumbDB},
        {L"RemoveThumbDB", &CVekCtrl::RemoveThumbDB},
        {L"RefreshThumb", &CVekCtrl::RefreshThumb},
        {L"ClearDB", &CVekCtrl::ClearDB},
        {L"Convert Image", &CVekCtrl::ConvertImage},
        {L"Extract Image From Video", &CVekCtrl::ExtractVideoImage},
        {L"Extract Image From Audio", &CVekCtrl::ExtractAudioImage},
        {L"CropImageFromId", &CVekCtrl::CropImageFromId},
        {L"Get Multiple Image Thumbnail", &CVekCtrl::GetMultipleImageThumbnail},
        {L"Rotate Image From Id", &CVekCtrl::RotateImageFromId},
        {L"Save bitmap to file", &CVekCtrl::VekServiceSaveBitmapToFile},
        {L"Generate Text Image", &CVekCtrl::VekServiceGenerateTextImage},
    };
    return table.at(service);
}

// Calls the resize method below the handler, so a test can see what happens to the MIME text
// passed by reference. The output extension is fixed to ".jpg".
int CVekCtrlTestAccess::resize(CVekCtrl& ctrl, const std::wstring& path, std::wstring& mime, int w, int h,
                               std::vector<unsigned char>& bytes)
{
    unsigned char* out = nullptr;
    uint32_t count = 0;
    const int result = ctrl.resizeImageAndGetBytes(L"", path, mime, w, h, out, count, L".jpg", false, false, L"");
    // The bytes are copied before the buffer is freed. If no buffer was returned, out is still
    // null and count 0, which gives an empty vector, and freeing null does nothing.
    bytes.assign(out, out + count);
    std::free(out);
    return result;
}

// Replaces whatever out held with an array of one element per parameter, in the same order, since
// the handlers read them by index.
void makeParams(VARIANT& out, const std::vector<Param>& params)
{
    VariantClear(&out);
    VUtil::CreateVariantArray(out, static_cast<LONG>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        const LONG index = static_cast<LONG>(i);
        const Param& p = params[i];
        switch (p.kind) {
        case Param::Text: VUtil::PutElement_wstring(out, index, p.text); break;
        case Param::Long: VUtil::PutElement_long(out, index, p.number); break;
        case Param::Bool: VUtil::PutElement_bool(out, index, p.number != 0); break;
        // The element is left as the new array holds it, yet it still takes up its index, so the
        // later parameters do not move.
        case Param::Empty: break;
        // The bytes are first packed into a variant of their own, which then becomes a single
        // element of the list.
        case Param::Bytes: {
            HeldVariant b;
            PutBinaryIntoVariant(b.v, reinterpret_cast<const char*>(p.bytes.data()),
                                        static_cast<int>(p.bytes.size()));
            VUtil::PutElement_VARIANT(out, index, b.v);
            break;
        }
        // The parameter holds only a pointer, so the variant it refers to must still exist when
        // the list is built.
        case Param::Variant: VUtil::PutElement_VARIANT(out, index, *p.variant); break;
        }
    }
}

namespace {
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    return image;
}
} // namespace

// No format is given, so Qt chooses it from the file suffix. The path is returned so that the call
// can be used inside an expression.
std::string writePicture(const std::string& path, int w, int h)
{
    picture(w, h).save(QString::fromStdString(path));
    return path;
}

// A memory buffer has no suffix to go by, so the format must be named here.
std::vector<unsigned char> pictureBytes(int w, int h, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture(w, h).save(&buffer, format);
    return std::vector<unsigned char>(data.begin(), data.end());
}

// The getter hands over an array that is released with delete[], unlike the buffer in resize
// above, which needs free.
std::vector<unsigned char> bytesAt(const VARIANT& list, LONG index)
{
    unsigned char* raw = nullptr;
    int length = 0;
    VUtil::GetElement_byteArray(list, index, &raw, &length);
    std::vector<unsigned char> bytes(raw, raw + length);
    delete[] raw;
    return bytes;
}

// Qt recognises the format from the data. Bytes it cannot read give a null image of width 0, so a
// size check in the test fails cleanly.
QImage decode(const std::vector<unsigned char>& bytes)
{
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
}
