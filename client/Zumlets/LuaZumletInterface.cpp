#include "kiv/zumlet/LuaZumletInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/streamer/NetworkRequestThread.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <QNetworkRequest>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <memory>
#include <vector>

namespace kiv::zumlet {

/// What one call of the script's getContent may touch: the settings, the
/// widget's factory and the pages built so far (the last one is the answer).
struct LuaZumletInterface::Request {
    ZumletSettingsManager* settings{nullptr};
    ZumletContentFactory* factory{nullptr};
    FetchLimits limits;
    std::vector<std::unique_ptr<ZumletContent>> pages;
    ZumletContent* last{nullptr};
};

namespace {

/// The full userdata at T[0] of every object handed to a script. An object
/// of an earlier request has an older generation and is refused.
struct Handle {
    LuaZumletInterface* owner;
    uint64_t generation;
    void* target;
};

using Request = LuaZumletInterface::Request;
/// A script-facing method: the object's target and the request; Lua's stack
/// holds the object at 1 and the arguments from 2.
using Method = int (*)(lua_State* L, void* target, Request& request);

struct MethodEntry {
    const char* name;
    Method method;
};

/// Arguments without the object itself.
int argumentCount(lua_State* L) { return lua_gettop(L) - 1; }

/// Argument n (1 = the first after the object) as text: numbers become
/// their text, anything else that is not a string the empty text.
const char* text(lua_State* L, int n)
{
    const char* value = lua_tostring(L, n + 1);
    return value ? value : "";
}

int integer(lua_State* L, int n) { return static_cast<int>(lua_tointeger(L, n + 1)); }

/// Logs a wrong argument count (the stack's size, object included).
int wrongCount(lua_State* L, const wchar_t* method)
{
    logDebug(L"lua %ls wrong number of arguments %d", method, lua_gettop(L));
    return 0;
}

template <class Page>
Page* pageOf(void* target)
{
    return dynamic_cast<Page*>(static_cast<ZumletContent*>(target));
}

// --- pages --------------------------------------------------------------

int addGroup(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 2) return wrongCount(L, L"addGroup");
    if (auto* list = pageOf<ZumletContentList>(target)) list->addGroup(text(L, 1), text(L, 2));
    return 0;
}

int addItem(lua_State* L, void* target, Request&)
{
    const int count = argumentCount(L);
    if (count < 5) return wrongCount(L, L"addItem");
    auto* list = pageOf<ZumletContentList>(target);
    if (!list) return 0;
    const bool recordable = count >= 6 && lua_toboolean(L, 7);
    list->addItem(text(L, 1), integer(L, 2), text(L, 3), integer(L, 4), text(L, 5), recordable,
                  count >= 7 ? text(L, 7) : "", count >= 8 ? text(L, 8) : "", count >= 9 ? text(L, 9) : "");
    return 0;
}

int addMenuOption(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 2) return wrongCount(L, L"addMenuOption");
    if (auto* list = pageOf<ZumletContentList>(target)) list->addMenuOption(text(L, 1), text(L, 2));
    return 0;
}

int setView(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 1) return wrongCount(L, L"setView");
    if (auto* list = pageOf<ZumletContentList>(target)) list->setView(integer(L, 1));
    return 0;
}

int setMessage(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 4) return wrongCount(L, L"setMessage");
    if (auto* message = pageOf<ZumletContentMessage>(target))
        message->set(integer(L, 1), integer(L, 2), text(L, 3), text(L, 4));
    return 0;
}

int addButton(lua_State* L, void* target, Request&)
{
    logDebug(L"lua addButton %hs / %hs", text(L, 1), text(L, 2));
    if (auto* message = pageOf<ZumletContentMessage>(target)) message->addButton(text(L, 1), text(L, 2));
    return 0;
}

int addStream(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 4) return wrongCount(L, L"addStream");
    if (auto* stream = pageOf<ZumletContentStream>(target))
        stream->addStream(integer(L, 1), text(L, 2), integer(L, 3), text(L, 4));
    return 0;
}

int setText(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 1) return wrongCount(L, L"setText");
    if (auto* form = pageOf<ZumletContentForm>(target)) form->setText(text(L, 1));
    return 0;
}

int addInput(lua_State* L, void* target, Request&)
{
    if (argumentCount(L) != 4) return wrongCount(L, L"addInput");
    if (auto* form = pageOf<ZumletContentForm>(target))
        form->addInput(integer(L, 1), text(L, 2), text(L, 3), text(L, 4));
    return 0;
}

// --- the factory ----------------------------------------------------------

enum ClassIndex { kFactoryClass, kListClass, kMessageClass, kStreamClass, kFormClass, kRedirectClass };

int pushObject(lua_State* L, ClassIndex kind, void* target);

/// Keeps page as the request's latest and hands its object to the script.
int built(lua_State* L, Request& request, ZumletContent* page, ClassIndex kind)
{
    if (!page) return 0;
    request.pages.emplace_back(page);
    request.last = page;
    return pushObject(L, kind, page);
}

int buildList(lua_State* L, void*, Request& r) { return built(L, r, r.factory->createList(), kListClass); }
int buildStream(lua_State* L, void*, Request& r) { return built(L, r, r.factory->createStream(), kStreamClass); }
int buildForm(lua_State* L, void*, Request& r) { return built(L, r, r.factory->createForm(), kFormClass); }

int buildMessage(lua_State* L, void*, Request& r)
{
    if (argumentCount(L) != 4) return wrongCount(L, L"buildZumletContentMessage");
    return built(L, r, r.factory->createMessage(integer(L, 1), integer(L, 2), text(L, 3), text(L, 4)),
                 kMessageClass);
}

int buildRedirect(lua_State* L, void*, Request& r)
{
    if (argumentCount(L) != 1) return wrongCount(L, L"buildZumletContentRedirect");
    return built(L, r, r.factory->createRedirect(text(L, 1)), kRedirectClass);
}

int getUrl(lua_State* L, void*, Request& r)
{
    if (argumentCount(L) != 1) return 0;
    bool fetched = false;
    {
        std::string body;
        fetched = LuaZumletInterface::fetchUrl(text(L, 1), r.limits, body);
        // A Lua string of the text up to its first zero byte.
        if (fetched) lua_pushstring(L, body.c_str());
    }
    return fetched ? 1 : 0;
}

int readSetting(lua_State* L, void*, Request& r)
{
    if (argumentCount(L) != 1) return 0;
    const char* value = r.settings ? r.settings->read(text(L, 1)) : nullptr;
    if (value)
        lua_pushstring(L, value);
    else
        lua_pushnil(L);
    return 1;
}

int writeSetting(lua_State* L, void*, Request& r)
{
    if (argumentCount(L) == 2 && r.settings) r.settings->write(text(L, 1), text(L, 2));
    return 0;
}

const MethodEntry kFactoryMethods[] = {
    {"buildZumletContentList", buildList},       {"buildZumletContentMessage", buildMessage},
    {"buildZumletContentStream", buildStream},   {"buildZumletContentForm", buildForm},
    {"buildZumletContentRedirect", buildRedirect}, {"getUrl", getUrl},
    {"readSetting", readSetting},                {"writeSetting", writeSetting},
};
const MethodEntry kListMethods[] = {
    {"addGroup", addGroup}, {"addItem", addItem}, {"addMenuOption", addMenuOption}, {"setView", setView}};
const MethodEntry kMessageMethods[] = {{"setMessage", setMessage}, {"addButton", addButton}};
const MethodEntry kStreamMethods[] = {{"addStream", addStream}};
const MethodEntry kFormMethods[] = {{"setText", setText}, {"addInput", addInput}};

struct ClassEntry {
    const char* metatable;
    const MethodEntry* methods;
    int count;
};

template <std::size_t N>
constexpr ClassEntry entry(const char* name, const MethodEntry (&methods)[N])
{
    return {name, methods, static_cast<int>(N)};
}

const ClassEntry kClasses[] = {
    entry("LuaZumletContentFactory", kFactoryMethods), entry("LuaZumletContentList", kListMethods),
    entry("LuaZumletContentMessage", kMessageMethods), entry("LuaZumletContentStream", kStreamMethods),
    entry("LuaZumletContentForm", kFormMethods),       {"LuaZumletContentRedirect", nullptr, 0},
};

} // namespace

/// Reaches the interface's current request from the script-facing closures.
struct LuaBinding {
    static Request* requestOf(const Handle& handle)
    {
        LuaZumletInterface* owner = handle.owner;
        return owner->m_request && handle.generation == owner->m_generation ? owner->m_request : nullptr;
    }
    static LuaZumletInterface* owner(lua_State* L)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, "kiv.zumlet.owner");
        auto* owner = static_cast<LuaZumletInterface*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return owner;
    }
    static uint64_t generation(LuaZumletInterface* owner) { return owner->m_generation; }
};

namespace {

/// The closure of every method: checks that argument 1 is an object of the
/// class (T[0] a userdata with the class's metatable) of the running request.
/// No C++ object with a destructor may be alive when Lua raises an error.
template <int Class>
int dispatch(lua_State* L)
{
    const ClassEntry& cls = kClasses[Class];
    const int index = static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
    Handle* handle = nullptr;
    if (lua_istable(L, 1)) {
        lua_rawgeti(L, 1, 0);
        void* data = lua_touserdata(L, -1);
        if (data && lua_getmetatable(L, -1)) {
            luaL_getmetatable(L, cls.metatable);
            if (lua_rawequal(L, -1, -2)) handle = static_cast<Handle*>(data);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    if (!handle) return luaL_typerror(L, 1, cls.metatable);
    Request* request = LuaBinding::requestOf(*handle);
    if (!request) return luaL_error(L, "%s object used outside the request that made it", cls.metatable);
    if (index < 0 || index >= cls.count) return 0;
    return cls.methods[index].method(L, handle->target, *request);
}

using Dispatcher = int (*)(lua_State*);
const Dispatcher kDispatchers[] = {dispatch<0>, dispatch<1>, dispatch<2>, dispatch<3>, dispatch<4>, dispatch<5>};

/// A new table T: T[0] the handle, one closure per method of its class.
int pushObject(lua_State* L, ClassIndex kind, void* target)
{
    const ClassEntry& cls = kClasses[kind];
    LuaZumletInterface* owner = LuaBinding::owner(L);
    lua_newtable(L);
    auto* handle = static_cast<Handle*>(lua_newuserdata(L, sizeof(Handle)));
    *handle = Handle{owner, LuaBinding::generation(owner), target};
    luaL_newmetatable(L, cls.metatable); // made once, found afterwards
    lua_setmetatable(L, -2);
    lua_rawseti(L, -2, 0);
    for (int i = 0; i < cls.count; ++i) {
        lua_pushinteger(L, i);
        lua_pushcclosure(L, kDispatchers[kind], 1);
        lua_setfield(L, -2, cls.methods[i].name);
    }
    return 1;
}

struct Constant {
    const char* name;
    int value;
};

const Constant kConstants[] = {
    {"SEV_INFO", kSeverityInfo},     {"SEV_ERROR", kSeverityError},     {"SEV_QUESTION", kSeverityQuestion},
    {"DISPLAY_POPUP", kDisplayPopup}, {"DISPLAY_PAGE", kDisplayPage},    {"IT_TEXT", kInputText},
    {"IT_PASSWORD", kInputPassword}, {"IT_RADIO", kInputRadio},         {"IT_CHECKBOX", kInputCheckbox},
    {"IT_SUBMIT", kInputSubmit},     {"MT_AUDIO", kMediaAudio},         {"MT_VIDEO", kMediaVideo},
    {"MT_PHOTO", kMediaPhoto},       {"MT_ACTION", kMediaAction},       {"LV_DEFAULT", kViewDefault},
    {"LV_LIST", kViewList},          {"LV_GRID", kViewGrid},            {"LV_DETAIL", kViewDetail},
};

/// The folder of path, absolute, with forward slashes.
std::string scriptFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    std::string absolute = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    const auto slash = absolute.rfind('/');
    return slash == std::string::npos ? std::string(".") : absolute.substr(0, slash);
}

} // namespace

LuaZumletInterface::LuaZumletInterface(std::string scriptPath, FetchLimits limits)
    : m_scriptPath(std::move(scriptPath)), m_limits(limits)
{
    logDebug(L"LuaZumletInterface %hs", m_scriptPath.c_str());
}

LuaZumletInterface::~LuaZumletInterface()
{
    close();
    logDebug(L"~LuaZumletInterface %hs", m_scriptPath.c_str());
}

bool LuaZumletInterface::open(ZumletSettingsManager* settings)
{
    close();
    m_settings = settings;
    m_state = luaL_newstate();
    if (!m_state) {
        logError(L"LuaZumletInterface %hs: no Lua state", m_scriptPath.c_str());
        return false;
    }
    lua_State* L = m_state;
    luaL_openlibs(L);
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, "kiv.zumlet.owner");

    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        logWarn(L"package is not a table");
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, "path");
    if (!lua_isstring(L, -1)) {
        logWarn(L"package.path is not a string");
        lua_pop(L, 2);
        return false;
    }
    const std::string path = std::string(lua_tostring(L, -1)) + ";" + scriptFolder(m_scriptPath) + "/?.lua";
    lua_pop(L, 1);
    lua_pushstring(L, path.c_str());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);

    for (const Constant& constant : kConstants) {
        lua_pushinteger(L, constant.value);
        lua_setglobal(L, constant.name);
    }
    // A script that does not load or run is logged; the widget stays and
    // each of its requests fails.
    if (luaL_loadfile(L, m_scriptPath.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        logError(L"LuaZumletInterface %hs: %hs", m_scriptPath.c_str(), lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return true;
}

void LuaZumletInterface::close()
{
    if (!m_state) return;
    lua_gc(m_state, LUA_GCCOLLECT, 0);
    lua_close(m_state);
    m_state = nullptr;
}

ZumletContent* LuaZumletInterface::getContent(ZumletUrl* url, ZumletContentFactory* factory)
{
    if (!m_state || !factory) return nullptr;
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    Request request;
    request.settings = m_settings;
    request.factory = factory;
    request.limits = m_limits;
    ++m_generation;
    m_request = &request;

    lua_getglobal(L, "getContent");
    lua_pushstring(L, url ? url->toString() : "");
    pushObject(L, kFactoryClass, &request);
    ZumletContent* result = nullptr;
    if (lua_pcall(L, 2, 1, 0) != 0) {
        std::fputs("error calling lua.test\n", stdout);
        std::fflush(stdout);
        const char* message = lua_tostring(L, -1);
        logError(L"LuaZumletInterface %hs: getContent: %hs", m_scriptPath.c_str(), message ? message : "(no message)");
    } else {
        result = request.last;
    }
    lua_settop(L, top);
    // Every object of this request is dead from now on.
    m_request = nullptr;
    ++m_generation;
    for (auto& page : request.pages)
        if (page.get() == result) page.release();
    return result;
}

ZumletBinary* LuaZumletInterface::getBinary(ZumletUrl*, ZumletContentFactory*) { return nullptr; }

bool LuaZumletInterface::fetchUrl(const std::string& url, const FetchLimits& limits, std::string& body)
{
    body.clear();
    const QUrl address = QUrl::fromUserInput(QString::fromUtf8(url.c_str()));
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        logWarn(L"LuaZumletInterface getUrl %hs: only http and https are fetched",
                redactUrl(address.toString().toStdString()).c_str());
        return false;
    }
    QNetworkRequest request(address);
    streamer::NetworkRequestThread thread(request, limits.maxRedirects);
    // One byte over the cap tells a body that is too long from one that fits.
    const bool done = thread.startGetAndWait(limits.timeoutMs, limits.maxBytes + 1);
    const QByteArray bytes = thread.body();
    if (!done) return false;
    if (bytes.size() > limits.maxBytes) {
        logWarn(L"LuaZumletInterface getUrl %hs: the body is over %lld bytes",
                redactUrl(address.toString().toStdString()).c_str(), static_cast<long long>(limits.maxBytes));
        return false;
    }
    body.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

} // namespace kiv::zumlet
