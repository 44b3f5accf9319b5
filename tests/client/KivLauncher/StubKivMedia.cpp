#include "StubKivMedia.h"

#include "kiv/vek/VUtil.h"

class StubKivMedia::Handler : public VekSatelliteDelegateGeneric {
public:
    Handler(StubKivMedia* owner, std::wstring service) : m_owner(owner), m_service(std::move(service)) {}
    int Invoke(const wchar_t*, const VARIANT& parameters, VARIANT* result) override { return m_owner->answer(m_service, parameters, result); }

private:
    StubKivMedia* m_owner{nullptr};
    std::wstring m_service;
};

const std::vector<std::wstring>& StubKivMedia::services()
{
    static const std::vector<std::wstring> names{
        L"AddUserAccount",   L"RemoveUserAccount", L"ChangePassword", L"ListAccountInfo", L"AddRootFolder",
        L"RemoveRootFolder", L"GetRootFolders",    L"StartIndexing",  L"StopIndexing",    L"GetIndexingState",
        L"GetUserSetting",   L"SetUserSetting",    L"SearchMedia",    L"AddMedia",        L"SetMediaAttributes",
        L"DeleteMedia",
    };
    return names;
}

StubKivMedia::StubKivMedia(std::vector<std::wstring> services) : m_services(std::move(services))
{
    for (const std::wstring& service : m_services)
        m_replies[service] = Reply{};
}

StubKivMedia::StubKivMedia() : m_services(services())
{
    for (const std::wstring& service : m_services)
        m_replies[service] = Reply{};
    m_replies[L"ListAccountInfo"].fill = [](VARIANT& out) {
        rows(out, {{L"alice", L"winalice", L"alice-digest-1"}, {L"bob", L"", L"bob-digest-2"}});
    };
    m_replies[L"GetRootFolders"].fill = [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 2);
        VUtil::PutPair(out, 0, L"/media/music", L"1/music");
        VUtil::PutPair(out, 1, L"/media/more music", L"2/more music");
    };
    m_replies[L"StartIndexing"].fill = [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 4);
        VUtil::PutElement_wstring(out, 0, L"PREINDEXING");
        VUtil::PutElement_long(out, 1, 0);
        VUtil::PutElement_long(out, 2, 0);
        VUtil::PutElement_wstring(out, 3, L"");
    };
    m_replies[L"GetIndexingState"].fill = [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 4);
        VUtil::PutElement_wstring(out, 0, L"INDEXING");
        VUtil::PutElement_long(out, 1, 12);
        VUtil::PutElement_long(out, 2, 40);
        VUtil::PutElement_wstring(out, 3, L"/media/music/a.mp3");
    };
    m_replies[L"GetUserSetting"].fill = [](VARIANT& out) {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(L"/srv/upload");
    };
    m_replies[L"SearchMedia"].fill = [](VARIANT& out) { searchAnswer(out, 0, {L"pvrState"}, {}); };
}

void StubKivMedia::DeclareServices()
{
    for (const std::wstring& service : m_services)
        AddService(service.c_str(), L"stand-in", new Handler(this, service));
}

void StubKivMedia::reply(const std::wstring& service, int code, Filler fill)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[service] = Reply{code, std::move(fill)};
}

std::vector<std::wstring> StubKivMedia::history()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_history;
}

int StubKivMedia::calls(const std::wstring& service)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls[service];
}

void StubKivMedia::lastInput(const std::wstring& service, VARIANT& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    VariantClear(&out);
    auto found = m_inputs.find(service);
    if (found != m_inputs.end())
        VariantCopy(&out, &found->second->v);
}

int StubKivMedia::answer(const std::wstring& service, const VARIANT& parameters, VARIANT* result)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_calls[service];
        m_history.push_back(service);
        auto input = std::make_shared<HeldVariant>();
        VariantCopy(&input->v, &parameters);
        m_inputs[service] = input;
        reply = m_replies[service];
    }
    if (reply.fill)
        reply.fill(*result);
    return reply.code;
}

void StubKivMedia::texts(VARIANT& out, const std::vector<std::wstring>& values)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        VUtil::PutElement_wstring(out, static_cast<LONG>(i), values[i]);
}

void StubKivMedia::rows(VARIANT& out, const std::vector<std::vector<std::wstring>>& values)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        HeldVariant row;
        texts(row.v, values[i]);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), row.v);
    }
}

void StubKivMedia::searchAnswer(VARIANT& out, int itemCount, const std::vector<std::wstring>& fields,
                                const std::vector<std::vector<std::wstring>>& items)
{
    VUtil::CreateArray(out, VT_VARIANT, 7);
    VUtil::PutElement_long(out, 0, itemCount);
    VUtil::PutElement_long(out, 1, 0);
    HeldVariant fieldList, itemList;
    texts(fieldList.v, fields);
    rows(itemList.v, items);
    VUtil::PutElement_VARIANT(out, 3, fieldList.v);
    VUtil::PutElement_VARIANT(out, 4, itemList.v);
    VUtil::PutElement_long(out, 5, 0);
    VUtil::PutElement_long(out, 6, 0);
}

void StubKivMedia::replaceElement(VARIANT& array, long index, const VARIANT& value)
{
    VUtil::PutElement_VARIANT(array, static_cast<LONG>(index), value);
}
