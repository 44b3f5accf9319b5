#include "kiv/foundation/XmlText.h"

#include "kiv/platform/Text.h"

namespace kiv::foundation {

namespace {

bool isXmlChar(wchar_t c)
{
    const auto u = static_cast<unsigned long>(c);
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
        (u >= 0x10000 && u <= 0x10FFFF);
}

const char* entityOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

/// What the rule makes of the sequence at p, appended; the bytes it took.
std::size_t appendRuled(std::string& out, const char* p, std::size_t left)
{
    bool allowed = false;
    const std::size_t taken = xmlCharAt(p, left, allowed);
    if (allowed)
        out.append(p, taken);
    else
        out.append(kXmlReplacement, kXmlReplacementLength);
    return taken;
}

} // namespace

std::size_t xmlCharAt(const char* text, std::size_t left, bool& allowed)
{
    wchar_t c = 0;
    bool valid = false;
    const int taken = kiv::platform::utf8DecodeChar(text, left, c, valid);
    allowed = valid && isXmlChar(c);
    return taken > 0 ? static_cast<std::size_t>(taken) : 1;
}

void appendXmlEscaped(std::string& out, const char* text, std::size_t n)
{
    // Runs of plain bytes are copied at once: a page of answers escapes
    // hundreds of values, most of them plain.
    const char* run = text;
    const char* const end = text + n;
    const char* p = text;
    while (p != end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char* entity = isPlainXmlByte(c) ? entityOf(*p) : nullptr;
        if (isPlainXmlByte(c) && !entity) {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        if (entity) {
            out += entity;
            ++p;
        } else {
            p += appendRuled(out, p, static_cast<std::size_t>(end - p));
        }
        run = p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

void appendXmlChars(std::string& out, const char* text, std::size_t n)
{
    const char* run = text;
    const char* const end = text + n;
    const char* p = text;
    while (p != end) {
        if (isPlainXmlByte(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        p += appendRuled(out, p, static_cast<std::size_t>(end - p));
        run = p;
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

} // namespace kiv::foundation
