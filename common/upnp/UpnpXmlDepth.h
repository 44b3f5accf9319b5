#pragma once
// How deep the elements of an XML text nest, found without parsing it (see
// UpnpXmlDepth.cpp); internal to libKivUpnp.so.

#include <cstddef>
#include <string>

/// Follows XML text fed in pieces: a start tag opens a level, its end tag or
/// an empty-element tag closes it; comments, CDATA sections, processing
/// instructions, declarations and quoted attribute values open none.
class UpnpXmlDepth {
public:
    /// The text's next bytes.
    void feed(const char* bytes, std::size_t size);
    /// The deepest level reached so far (0: no element opened).
    int deepest() const { return m_deepest; }

private:
    enum class State {
        kText,
        kOpen,        ///< after "<"
        kStartTag,
        kQuoted,      ///< an attribute value in a start tag
        kSlash,       ///< a "/" in a start tag: "/>" closes it empty
        kEndTag,
        kBang,        ///< after "<!": a comment, a CDATA section or a declaration
        kComment,
        kCData,
        kDeclaration,
        kInstruction, ///< "<?...?>"
    };
    void step(char c);
    void close();

    State m_state{State::kText};
    int m_depth{0};
    int m_deepest{0};
    char m_quote{0};
    std::string m_bang;   ///< what follows "<!" while it is not yet told apart
    int m_tail{0};        ///< how much of the end of a comment, CDATA or instruction was seen
    int m_brackets{0};    ///< open "[" of a declaration's internal subset
};
