#include "kiv/store/SQLException.h"

#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

SQLException::~SQLException() = default;

void throwSQLError(int code, int line)
{
    CStdStrW message;
    message.Format(L"line %d: error %d\n", line, code);
    throw SQLException(message);
}

void throwSQLErrorWithMessage(int code, const char* message, int line)
{
    const std::wstring text = kiv::platform::utf8ToWide(std::string(message ? message : ""));
    CStdStrW full;
    full.Format(L"line %d: error %d\n%ls\n", line, code, text.c_str());
    throw SQLException(full);
}
