// ixml builds a document in time that grows with the square of its nesting
// (100,000 nested elements held a worker for minutes), so a request body is
// measured before libupnp parses it. This is a scan of one pass and a few
// bytes of state, not a parser: it only has to tell where a level opens and
// closes, and it errs, if at all, towards the depth a parser would see.

#include "UpnpXmlDepth.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kCommentStart = "--";
constexpr std::string_view kCDataStart = "[CDATA[";

bool startsWith(std::string_view whole, std::string_view part)
{
    return whole.substr(0, part.size()) == part;
}

} // namespace

void UpnpXmlDepth::feed(const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        step(bytes[i]);
}

void UpnpXmlDepth::close()
{
    m_depth = std::max(0, m_depth - 1);
    m_state = State::kText;
}

void UpnpXmlDepth::step(char c)
{
    switch (m_state) {
    case State::kText:
        if (c == '<')
            m_state = State::kOpen;
        return;
    case State::kOpen:
        if (c == '/') {
            m_state = State::kEndTag;
        } else if (c == '!') {
            m_bang.clear();
            m_state = State::kBang;
        } else if (c == '?') {
            m_tail = 0;
            m_state = State::kInstruction;
        } else {
            m_deepest = std::max(m_deepest, ++m_depth);
            m_state = State::kStartTag;
            step(c); // the name's first byte may already end the tag
        }
        return;
    case State::kStartTag:
        if (c == '"' || c == '\'') {
            m_quote = c;
            m_state = State::kQuoted;
        } else if (c == '/') {
            m_state = State::kSlash;
        } else if (c == '>') {
            m_state = State::kText;
        }
        return;
    case State::kQuoted:
        if (c == m_quote)
            m_state = State::kStartTag;
        return;
    case State::kSlash:
        if (c == '>') {
            close();
        } else {
            m_state = State::kStartTag;
            step(c);
        }
        return;
    case State::kEndTag:
        if (c == '>')
            close();
        return;
    case State::kBang:
        m_bang += c;
        if (m_bang == kCommentStart) {
            m_tail = 0;
            m_state = State::kComment;
        } else if (m_bang == kCDataStart) {
            m_tail = 0;
            m_state = State::kCData;
        } else if (!startsWith(kCommentStart, m_bang) && !startsWith(kCDataStart, m_bang)) {
            m_brackets = 0;
            m_state = State::kDeclaration;
            step(c);
        }
        return;
    case State::kComment:
    case State::kCData: {
        const char mark = m_state == State::kComment ? '-' : ']';
        if (c == '>' && m_tail >= 2)
            m_state = State::kText;
        else
            m_tail = c == mark ? std::min(m_tail + 1, 2) : 0;
        return;
    }
    case State::kInstruction:
        if (c == '>' && m_tail == 1)
            m_state = State::kText;
        else
            m_tail = c == '?' ? 1 : 0;
        return;
    case State::kDeclaration:
        if (c == '[')
            ++m_brackets;
        else if (c == ']')
            m_brackets = std::max(0, m_brackets - 1);
        else if (c == '>' && m_brackets == 0)
            m_state = State::kText;
        return;
    }
}
