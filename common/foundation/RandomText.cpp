#include "kiv/foundation/RandomText.h"

#include <ctime>
#include <mutex>

namespace {

std::mutex g_generatorLock;
std::mt19937 g_generator(static_cast<std::mt19937::result_type>(static_cast<uint32_t>(std::time(nullptr))));

} // namespace

CStdStr<wchar_t> randomString(std::mt19937& generator, int length, int kind)
{
    CStdStr<wchar_t> out;
    if (length < 1 || kind < 0 || kind > 2) return out;
    out.reserve(static_cast<std::size_t>(length) + 1);
    for (int i = 0; i < length; ++i) {
        const uint32_t r = static_cast<uint32_t>(generator());
        wchar_t c = 0;
        if (kind == 0) {
            const uint32_t m = r % 62;
            c = static_cast<wchar_t>(m < 10 ? L'0' + m : (m < 36 ? L'A' + (m - 10) : L'a' + (m - 36)));
        } else if (kind == 1) {
            const uint32_t m = r % 52;
            c = static_cast<wchar_t>(m < 26 ? L'A' + m : L'a' + (m - 26));
        } else {
            c = static_cast<wchar_t>(L'0' + r % 10);
        }
        out.push_back(c);
    }
    return out;
}

CStdStr<wchar_t> randomString(int length, int kind)
{
    std::lock_guard<std::mutex> lock(g_generatorLock);
    return randomString(g_generator, length, kind);
}
