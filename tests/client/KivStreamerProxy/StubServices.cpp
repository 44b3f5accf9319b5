/*
 * Plays a satellite whose services record what they are asked and answer with whatever a test has
 * set. Each declared service gets a Handler that passes its calls to answer, which stores a copy
 * of the parameters with the arrival time and then gives the current reply. Requests can arrive on
 * other threads than the test's, so m_lock guards both the replies and the recorded calls.
 */
#include "StubServices.h"

#include "kiv/vek/VUtil.h"

#include <thread>

class StubServices::Handler : public VekSatelliteDelegateGeneric {
public:
    // The owner is held as a plain pointer, so it must outlive every call to the handler.
    Handler(StubServices* owner, std::wstring service) : m_owner(owner), m_service(std::move(service)) {}
    // The name passed in is ignored; m_service, fixed at construction, decides which record and
    // reply are used.
    int Invoke(const wchar_t*, const VARIANT& parameters, VARIANT* result) override
    {
        return m_owner->answer(m_service, parameters, result);
    }

private:
    StubServices* m_owner;
    std::wstring m_service;
};

StubServices::StubServices(std::vector<std::wstring> services) : m_services(std::move(services))
{
    for (const std::wstring& service : m_services)
        m_replies[service] = Reply{};
}

void StubServices::DeclareServices()
{
    for (const std::wstring& service : m_services)
        AddService(service.c_str(), L"stand-in", new Handler(this, service));
}

void StubServices::reply(const std::wstring& service, int code, Filler fill)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[service] = Reply{code, std::move(fill)};
}

int StubServices::calls(const std::wstring& service)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_calls[service].size());
}

void StubServices::input(const std::wstring& service, VARIANT& out, int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    VariantClear(&out);
    const std::vector<Call>& calls = m_calls[service];
    if (calls.empty())
        return;
    // A negative index means the latest request: with three recorded, -1 reads number 2. An index
    // past the end leaves out empty, as it was cleared above.
    const std::size_t at = index < 0 ? calls.size() - 1 : static_cast<std::size_t>(index);
    if (at < calls.size())
        VariantCopy(&out, &calls[at].input->v);
}

StubServices::Clock::time_point StubServices::arrival(const std::wstring& service, int index)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::vector<Call>& calls = m_calls[service];
    // Here a negative index does not mean the latest: as an unsigned value it is past the end and
    // gives the default time point.
    return static_cast<std::size_t>(index) < calls.size() ? calls[static_cast<std::size_t>(index)].at : Clock::time_point();
}

bool StubServices::waitCalls(const std::wstring& service, int count, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        // calls takes m_lock itself, so the lock must not be held here; std::mutex is not
        // recursive.
        if (calls(service) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look counts a request that came during the final sleep, and lets a wait of 0 ms
    // still check once.
    return calls(service) >= count;
}

int StubServices::answer(const std::wstring& service, const VARIANT& parameters, VARIANT* result)
{
    // The reply is copied under the lock and its filler runs after the release, so a filler may
    // itself call reply or calls without a deadlock. The request is already recorded by then, so
    // waitCalls can return before the answer has gone out.
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto input = std::make_shared<HeldVariant>();
        VariantCopy(&input->v, &parameters);
        m_calls[service].push_back(Call{input, Clock::now()});
        reply = m_replies[service];
    }
    if (reply.fill)
        reply.fill(*result);
    return reply.code;
}

void StubServices::texts(VARIANT& out, const std::vector<std::wstring>& values)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        VUtil::PutElement_wstring(out, static_cast<LONG>(i), values[i]);
}

void StubServices::pairs(VARIANT& out, const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), values[i].first, values[i].second);
}

void StubServices::append(VARIANT& array, const VARIANT& element)
{
    // The old length is also the index of the new element: an array of 2 is resized to 3 and the
    // element goes to index 2.
    const LONG n = array.vt == VT_EMPTY ? 0 : VUtil::GetArrayLength(array);
    if (array.vt == VT_EMPTY)
        VUtil::CreateArray(array, VT_VARIANT, 1);
    else
        VUtil::RedimArray(array, n + 1);
    VUtil::PutElement_VARIANT(array, n, element);
}
