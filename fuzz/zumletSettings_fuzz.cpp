// The widget runtime's readers of outside text: a settings file (and its
// stored values, deciphered), and a request URL parsed, rebuilt and parsed
// again. The first byte picks the reader.
#include "kiv/zumlet/ConfigFile.h"
#include "kiv/zumlet/ValueCipher.h"
#include "kiv/zumlet/ZumletUrlImpl.h"

#include "kiv/platform/Text.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& folder()
{
    static const std::string path = [] {
        const std::string p = "/tmp/kiv-zumletSettings-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

void readSettings(const std::string& text)
{
    static const kiv::zumlet::ValueCipher cipher(folder());
    const std::string file = folder() + "/w.cfg";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const kiv::zumlet::ConfigFile config(file, "=", "#", "EndConfigFile");
    for (const auto& [name, stored] : config.entries()) {
        std::string again;
        if (!cipher.encipher(cipher.decipher(stored), again))
            std::abort();
        (void)name;
    }
}

void readUrl(const std::string& text)
{
    kiv::zumlet::ZumletUrlImpl url(kiv::platform::utf8ToWide(text));
    url.rebuild();
    kiv::zumlet::ZumletUrlImpl again(kiv::platform::utf8ToWide(url.toString()));
    again.rebuild();
    kiv::zumlet::ZumletUrlImpl third(kiv::platform::utf8ToWide(again.toString()));
    // Once rebuilt, a URL reads back as the same parameters (the first
    // reading may still change noncharacters into replacement characters).
    if (third.parameters() != again.parameters() || std::string(third.getPath()) != again.getPath())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        readUrl(text);
    else
        readSettings(text);
    return 0;
}
