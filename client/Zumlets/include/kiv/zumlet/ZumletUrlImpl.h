#pragma once
// The runtime's URL: parsed from a request's text, or built by a widget. The
// binary link shares this code through BasicZumletUrl, since its interface
// derives from ZumletUrl on the widgets' side.

#include "kiv/zumlet/ZumletUrl.h"

#include <map>
#include <string>

namespace kiv::zumlet {

using ZumletParameters = std::map<std::string, std::string>;

/// Reads text (UTF-8) as a URL in tolerant mode: its path and its query items
/// decoded once (a later item with the same name replaces an earlier one).
void parseZumletUrl(const std::string& text, std::string& path, ZumletParameters& parameters);
/// The path followed by the parameters in name order, every byte outside the
/// unreserved characters percent-encoded.
std::string buildZumletUrl(const std::string& path, const ZumletParameters& parameters);

template <class Interface>
class BasicZumletUrl : public Interface {
public:
    const char* getPath() override { return m_path.c_str(); }
    const char* getParameter(const char* name) override
    {
        auto found = m_parameters.find(name ? name : "");
        return found == m_parameters.end() ? nullptr : found->second.c_str();
    }
    const char* toString() override { return m_text.c_str(); }
    void setPath(const char* path) override
    {
        m_path = path ? path : "";
        this->rebuild();
    }
    void setParameter(const char* name, const char* value) override
    {
        m_parameters[name ? name : ""] = value ? value : "";
        this->rebuild();
    }
    void rebuild() override { m_text = buildZumletUrl(m_path, m_parameters); }

    const ZumletParameters& parameters() const { return m_parameters; }

protected:
    std::string m_text;
    std::string m_path;
    ZumletParameters m_parameters;
};

class ZumletUrlImpl : public BasicZumletUrl<ZumletUrl> {
public:
    ZumletUrlImpl() = default;
    /// Parses a request's text; the text stays as given until a setter runs.
    explicit ZumletUrlImpl(const std::wstring& request);
};

} // namespace kiv::zumlet
