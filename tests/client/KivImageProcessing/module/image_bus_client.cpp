// A small bus client of the image service for the end-to-end script:
//   image_bus_client resize PATH WIDTH HEIGHT OUTFILE  -> writes the answer bytes, prints the code
//   image_bus_client savebitmap TARGET                 -> sends a 4x2 bitmap, prints the code
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends one request, built from the command line, to the image service over the bus and prints the
// code that comes back. main retries the connection, then repeats the request while only bus codes
// arrive, and for a resize copies the picture bytes out of the reply. It exits with 2 for wrong
// arguments and 3 without a connection. Otherwise it exits with 0 even when the printed code
// reports an error, so a caller must read the output.
class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};

// Goes through a temporary binary variant, which HeldVariant holds for the length of the call.
void putBytes(VARIANT& list, LONG index, const std::vector<unsigned char>& bytes)
{
    HeldVariant b;
    PutBinaryIntoVariant(b.v, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    VUtil::PutElement_VARIANT(list, index, b.v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string command = argv[1];
    Client client;
    LONG connected = -1;
    // The module host may still be starting: retry for a few seconds.
    for (int i = 0; i < 50 && connected != 0; ++i) {
        // Only 0 counts as connected. Fifty tries with 100 ms between them give the host about
        // five seconds.
        connected = client.Connect(L"127.0.0.1", L"ImageScriptClient");
        if (connected != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (connected != 0) {
        std::fprintf(stderr, "no bus: %d\n", static_cast<int>(connected));
        return 3;
    }
    HeldVariant in, replies, codes;
    const wchar_t* service = nullptr;
    if (command == "resize" && argc == 6) {
        service = L"Resize Image And Get Bytes";
        VUtil::CreateVariantArray(in.v, 4);
        VUtil::PutElement_wstring(in.v, 0, kiv::platform::utf8ToWide(argv[2]));
        VUtil::PutElement_long(in.v, 1, std::atoi(argv[3]));
        VUtil::PutElement_long(in.v, 2, std::atoi(argv[4]));
        VUtil::PutElement_bool(in.v, 3, false);
    } else if (command == "savebitmap" && argc == 3) {
        service = L"Save bitmap to file";
        // A BITMAPINFOHEADER in little-endian order: its own size 40, width 4, height 2, one
        // plane, 24 bits per pixel. Each value fits in one byte, so the zero fill supplies the
        // upper bytes.
        std::vector<unsigned char> header(40, 0);
        header[0] = 40;
        header[4] = 4;
        header[8] = 2;
        header[12] = 1;
        header[14] = 24;
        HeldVariant pair;
        VUtil::CreateVariantArray(pair.v, 2);
        // A row of 4 pixels at 3 bytes is 12 bytes, already a multiple of four and so without
        // padding; two rows make 24.
        putBytes(pair.v, 0, std::vector<unsigned char>(24, 0x40));
        putBytes(pair.v, 1, header);
        VUtil::CreateVariantArray(in.v, 2);
        VUtil::PutElement_VARIANT(in.v, 0, pair.v);
        VUtil::PutElement_wstring(in.v, 1, kiv::platform::utf8ToWide(argv[2]));
    } else {
        return 2;
    }
    LONG code = -1;
    // Until the module has registered, the bus answers with its own codes (0x2xxxx).
    for (int i = 0; i < 100; ++i) {
        // Both results are emptied before each try, so the code read below cannot be left from an
        // earlier one.
        VariantClear(&replies.v);
        VariantClear(&codes.v);
        const LONG sent = client.Request(L"TzImageProcessor", service, in.v, &replies.v, VEK_NOFLAGS, &codes.v);
        code = sent < 0 ? sent : VUtil::GetSingleRetcode(codes.v);
        // A failed send is retried as well. Code 0 ends the loop, 0x20005 waits for another round,
        // and after 100 rounds the last code is printed as it is.
        if (sent >= 0 && (code < 0x20000 || code > 0x2FFFF)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%d\n", static_cast<int>(code));
    if (command == "resize" && code == 0) {
        HeldVariant out;
        // Element 0 of the replies is the service's own list, and element 1 of that list holds the
        // picture bytes.
        VUtil::GetElement_VARIANT(replies.v, 0, out.v);
        unsigned char* raw = nullptr;
        int length = 0;
        VUtil::GetElement_byteArray(out.v, 1, &raw, &length);
        std::ofstream(argv[5], std::ios::binary).write(reinterpret_cast<const char*>(raw), length);
        // The byte array belongs to the caller and is released with delete[], not free.
        delete[] raw;
    }
    client.Disconnect();
    return 0;
}
