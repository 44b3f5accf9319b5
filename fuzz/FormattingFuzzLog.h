// The module logger for fuzz targets that drive bus handlers: it formats
// every line, so that a wrong format argument shows, and keeps none.
#pragma once

#include "kiv/foundation/CBBLog.h"

#include <cstdarg>
#include <cwchar>

class FormattingLog : public CBBLog {
public:
    FormattingLog() : CBBLog(L"fuzz.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int) override
    {
        wchar_t buffer[4096];
        std::vswprintf(buffer, 4096, format, args);
    }
};
