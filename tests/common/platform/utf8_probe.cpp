// Reads lines of "D|E|F <hex>" on stdin and prints what the text codec makes
// of them, for the cross-check against Python's UTF-8 codec:
//   D <bytes>       general text decode      -> code points
//   E <code points> encode (8 hex digits each) -> bytes
//   F <bytes>       file-name decode -> code points, then "|" and the re-encoded bytes
#include "kiv/platform/Text.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string unhex(const std::string& h, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i + width <= h.size(); i += width)
        out.push_back(static_cast<char>(std::stoul(h.substr(i, width), nullptr, 16)));
    return out;
}

std::string hexBytes(const std::string& s)
{
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::string hexPoints(const std::wstring& w)
{
    std::string out;
    char buf[9];
    for (wchar_t c : w) {
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.size() < 2)
            continue;
        const char op = line[0];
        const std::string arg = line.substr(2);
        if (op == 'D') {
            std::cout << hexPoints(kiv::platform::utf8ToWide(unhex(arg, 2))) << '\n';
        } else if (op == 'E') {
            std::wstring w;
            for (std::size_t i = 0; i + 8 <= arg.size(); i += 8)
                w.push_back(static_cast<wchar_t>(std::stoul(arg.substr(i, 8), nullptr, 16)));
            std::cout << hexBytes(kiv::platform::wideToUtf8(w)) << '\n';
        } else if (op == 'F') {
            const std::wstring w = kiv::platform::fileNameToWide(unhex(arg, 2));
            std::cout << hexPoints(w) << '|' << hexBytes(kiv::platform::wideToFileName(w)) << '\n';
        }
    }
    return 0;
}
