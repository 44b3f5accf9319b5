/*
 * Reads one registry value, a number or a text. A number is returned and leaves output untouched;
 * a text goes to output.
 */
#include "kiv/indexing/KivMediaHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cstring>

uint32_t KivMediaHelper::GetSetting(kiv::platform::Hive root, const std::wstring& subKey,
                                    const std::wstring& valueName, std::wstring& output)
{
    const kiv::platform::Registry registry(root);
    uint32_t type = 0;
    std::string data;
    if (!registry.getValue(kiv::platform::wideToUtf8(subKey), kiv::platform::wideToUtf8(valueName), type, data))
        return 0;
    if (data.size() >= kMaxValueBytes) {
        logError(L"[KivMediaHelper::GetSetting] Registry key value too long (>1024): %ls", valueName.c_str());
        return 0;
    }
    if (type == kiv::platform::kRegDword) {
        uint32_t value = 0;
        // Copies no more than the data holds; bytes missing from a short value stay zero.
        std::memcpy(&value, data.data(), std::min<std::size_t>(data.size(), sizeof value));
        return value;
    }
    output = kiv::platform::Registry::decodeString(data);
    // Tells the caller that there is text: yes returns 121, the code of y.
    return output.empty() ? 0u : static_cast<uint32_t>(output[0]) & 0xFFu;
}
