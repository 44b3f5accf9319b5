/*
 * Holds one error's code and message; the pointer from getMessage lasts until the next setMessage
 * or the object's end.
 */
#include "kiv/streamer/ErrorInternal.h"

#include "TextRules.h"

namespace kiv::streamer {

ErrorInternal::~ErrorInternal() = default;

int ErrorInternal::setCode(int code)
{
    m_code = code;
    return m_code;
}

void ErrorInternal::setMessage(const char* text) { m_message = detail::textOf(text); }

int ErrorInternal::getCode() { return m_code; }

const char* ErrorInternal::getMessage() { return m_message.c_str(); }

} // namespace kiv::streamer
