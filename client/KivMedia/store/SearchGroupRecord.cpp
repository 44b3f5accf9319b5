#include "kiv/store/SearchGroupRecord.h"

SearchGroupRecord::SearchGroupRecord(const std::wstring& name, const std::wstring& value, const std::wstring& display,
                                     int32_t count)
    : name{name}, value{value}, display{display}, count{count}
{
}
