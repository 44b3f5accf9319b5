// kivreg: the command that stands where regedit stood, for users and scripts.
//   kivreg get    [--user] KEY NAME
//   kivreg set    [--user] KEY NAME (--dword N | --string TEXT | --binary HEX)
//   kivreg list   [--user] KEY
//   kivreg delete [--user] KEY [NAME]
// Key paths are written with backslashes; --user picks the current-user hive.

#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using kiv::platform::Hive;
using kiv::platform::Registry;

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: kivreg get [--user] KEY NAME\n"
                 "       kivreg set [--user] KEY NAME (--dword N | --string TEXT | --binary HEX)\n"
                 "       kivreg list [--user] KEY\n"
                 "       kivreg delete [--user] KEY [NAME]\n");
    return 2;
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

bool fromHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

std::string showValue(uint32_t type, const std::string& data)
{
    if (type == kiv::platform::kRegDword && data.size() == 4) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        return std::to_string(v);
    }
    if (type == kiv::platform::kRegSz)
        return kiv::platform::wideToUtf8(Registry::decodeString(data));
    return toHex(data);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    Hive hive = Hive::LocalMachine;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--user") {
            hive = Hive::CurrentUser;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    if (args.empty())
        return usage();
    const Registry store(hive);
    if (store.file().empty()) {
        std::fprintf(stderr, "kivreg: no KIV_ROOT, XDG_DATA_HOME or HOME to find the store\n");
        return 2;
    }
    // Before anything is read or written: a damaged store is said as such,
    // never taken for a missing value or answered by a write into it.
    const std::string unusable = store.openError();
    if (!unusable.empty()) {
        std::fprintf(stderr, "kivreg: %s\n", unusable.c_str());
        return Registry::kUnusableExitStatus;
    }
    const std::string& cmd = args[0];

    if (cmd == "get" && args.size() == 3) {
        uint32_t type = 0;
        std::string data;
        if (!store.getValue(args[1], args[2], type, data))
            return 1;
        std::printf("%s\n", showValue(type, data).c_str());
        return 0;
    }
    if (cmd == "set" && args.size() == 5) {
        const std::string& kind = args[3];
        const std::string& text = args[4];
        uint32_t type;
        std::string data;
        if (kind == "--dword") {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 0);
            if (text.empty() || *end || errno || v < -2147483648LL || v > 4294967295LL) {
                std::fprintf(stderr, "kivreg: not a 32-bit number: %s\n", text.c_str());
                return 2;
            }
            const uint32_t d = static_cast<uint32_t>(v);
            data.resize(4);
            for (int i = 0; i < 4; ++i)
                data[static_cast<std::size_t>(i)] = static_cast<char>((d >> (8 * i)) & 0xFF);
            type = kiv::platform::kRegDword;
        } else if (kind == "--string") {
            data = Registry::encodeString(kiv::platform::utf8ToWide(text));
            type = kiv::platform::kRegSz;
        } else if (kind == "--binary") {
            if (!fromHex(text, data) || data.empty()) {
                std::fprintf(stderr, "kivreg: not hexadecimal bytes: %s\n", text.c_str());
                return 2;
            }
            type = kiv::platform::kRegBinary;
        } else {
            return usage();
        }
        if (!store.setValue(args[1], args[2], type, data)) {
            std::fprintf(stderr, "kivreg: cannot write %s\n", store.file().c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "list" && args.size() == 2) {
        std::vector<Registry::Value> values;
        if (!store.listValues(args[1], values))
            return 1;
        for (const Registry::Value& v : values)
            std::printf("%s=%s\n", v.name.c_str(), showValue(v.type, v.data).c_str());
        return 0;
    }
    if (cmd == "delete" && (args.size() == 2 || args.size() == 3)) {
        const bool done = args.size() == 3 ? store.deleteValue(args[1], args[2]) : store.deleteKey(args[1]);
        return done ? 0 : 1;
    }
    return usage();
}
