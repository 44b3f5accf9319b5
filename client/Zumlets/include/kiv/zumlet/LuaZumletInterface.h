#pragma once
// A widget written in Lua 5.1: one interpreter per widget, used only under
// its driver's lock. The script defines a global getContent(url, factory);
// the page built last through the factory during that call is the answer.
// Objects handed to the script are valid for one request only.

#include "kiv/zumlet/ZumletInterface.h"

#include <cstdint>
#include <string>

struct lua_State;

namespace kiv::zumlet {

/// Bounds of getUrl: a fetch holds the widget's lock, so it must end.
struct LuaFetchLimits {
    int timeoutMs = 20000;
    int64_t maxBytes = 8 * 1024 * 1024;
    int maxRedirects = 10;
};

class LuaZumletInterface : public ZumletInterface {
public:
    using FetchLimits = LuaFetchLimits;

    explicit LuaZumletInterface(std::string scriptPath, FetchLimits limits = FetchLimits());
    /// Closes the interpreter when it is still open.
    ~LuaZumletInterface() override;
    LuaZumletInterface(const LuaZumletInterface&) = delete;
    LuaZumletInterface& operator=(const LuaZumletInterface&) = delete;

    /// Prepares the interpreter and runs the script once; true once the
    /// interpreter stands (a script that fails is logged, its requests fail).
    bool open(ZumletSettingsManager* settings) override;
    void close() override;
    ZumletContent* getContent(ZumletUrl* url, ZumletContentFactory* factory) override;
    /// Lua widgets have no binary content.
    ZumletBinary* getBinary(ZumletUrl* url, ZumletContentFactory* factory) override;

    /// GET of url as a user would type it (no scheme: http), http and https
    /// only, within limits; false on any failure or a body over the cap.
    static bool fetchUrl(const std::string& url, const FetchLimits& limits, std::string& body);

    /// The request being served (opaque to callers); null between requests.
    struct Request;

private:
    friend struct LuaBinding;

    std::string m_scriptPath;
    ZumletSettingsManager* m_settings{nullptr};
    lua_State* m_state{nullptr};
    FetchLimits m_limits;
    Request* m_request{nullptr};
    uint64_t m_generation{0};
};

} // namespace kiv::zumlet
