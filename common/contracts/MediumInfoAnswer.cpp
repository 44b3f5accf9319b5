#include "kiv/contracts/MediumInfoAnswer.h"

#include "kiv/vek/VUtil.h"

#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/platform/HeldVariant.h"

MediumInfoAnswer MediumInfoAnswer::read(const VARIANT& result)
{
    HeldVariant list;
    VUtil::GetElement_VARIANT(result, 0, list.v);
    return fromPairs(list.v);
}

MediumInfoAnswer MediumInfoAnswer::fromPairs(const VARIANT& list)
{
    MediumInfoAnswer answer;
    const LONG count = VUtil::GetArrayLength(list);
    answer.m_pairs.reserve(static_cast<std::size_t>(count));
    try {
        for (LONG i = 0; i < count; ++i) {
            HeldVariant pair;
            VUtil::GetElement_VARIANT(list, i, pair.v);
            if (pair.v.vt == VT_EMPTY)
                continue;
            std::wstring name = VUtil::GetElementWString(pair.v, 0);
            answer.m_pairs.emplace_back(std::move(name), VUtil::GetElementWString(pair.v, 1));
        }
    } catch (const VekException& e) {
        answer.m_stopped = true;
        answer.m_error = e.getMessage() ? e.getMessage() : L"";
    }
    return answer;
}

std::optional<std::wstring> MediumInfoAnswer::find(const std::wstring& name) const
{
    for (const auto& [key, value] : m_pairs)
        if (stringCompareNoCase(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

void MediumInfoAnswer::check() const
{
    if (m_stopped)
        throw VekInvalidParameterException(m_error.c_str());
}
