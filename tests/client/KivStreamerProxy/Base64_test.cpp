// Base64 of RTSP requests tunnelled in HTTP: the standard encoding in one
// line, tolerant decoding, and a decoder that never writes past its buffer.

#include "kiv/foundation/Base64.h"
#include "kiv/streamerproxy/MediaTypes.h"

#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>


namespace {

std::string encoded(const std::string& bytes)
{
    std::vector<char> out(Base64::encodeBufferSize(bytes.size()), 'x');
    Base64::encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
    return std::string(out.data());
}

/// Decodes text with room for capacity bytes; "<refused>" for -1.
std::string decoded(const char* text, std::size_t capacity = 256)
{
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    const int n = Base64::decode(text, out.data(), capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity for " << text;
    if (n < 0)
        return "<refused>";
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

/// The standard output of a command run by the shell.
std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

} // namespace

TEST(Base64, RandomBytesMatchTheSystemToolsAndRoundTrip)
{
    if (commandOutput("printf abc | base64 -w0") != "YWJj" ||
        commandOutput("printf abc | md5sum").compare(0, 32, "900150983cd24fb0d6963f7d28e17f72") != 0) {
        KIV_SKIP_OR_FAIL("base64 or md5sum of coreutils is not available");
    }
    TempRoot root;
    const std::string file = root.path() + "/sample.bin";
    std::mt19937 random(20240601u);
    for (int round = 0; round < 100; ++round) {
        std::string bytes(random() % 200, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() & 0xff);
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const std::string text = encoded(bytes);
        ASSERT_EQ(text, commandOutput("base64 -w0 < '" + file + "'")) << "round " << round;
        ASSERT_EQ(decoded(text.c_str(), bytes.size()), bytes) << "round " << round;

        // The digest is of the UTF-8 form of a text: random printable and wide characters.
        std::wstring wide;
        for (std::size_t i = 0; i < bytes.size() % 40; ++i) {
            const unsigned r = random();
            wide += static_cast<wchar_t>(r % 3 == 0 ? 0x20 + r % 0x5f : r % 3 == 1 ? 0xa0 + r % 0x700 : 0x4e00 + r % 0x500);
        }
        const std::string utf8 = kiv::platform::wideToUtf8(wide);
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
        ASSERT_EQ(kiv::streamerproxy::md5Hex(wide), commandOutput("md5sum < '" + file + "'").substr(0, 32))
            << "round " << round;
    }
}
