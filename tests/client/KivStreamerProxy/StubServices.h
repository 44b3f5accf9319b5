#pragma once
// A stand-in satellite for the stream proxy's client tests: it offers the
// services it is given under the name it is given, answers each with a reply
// that a test sets (any code, any VARIANT, wrongly shaped ones included) and
// keeps every request's parameters with the time it arrived.

#include "kiv/vek/VekSatellite.h"
#include "kiv/platform/HeldVariant.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StubServices : public VekSatellite {
public:
    using Filler = std::function<void(VARIANT& out)>;
    using Clock = std::chrono::steady_clock;

    explicit StubServices(std::vector<std::wstring> services);

    /// From now on service answers code and what fill puts into its out VARIANT.
    void reply(const std::wstring& service, int code, Filler fill = Filler());
    /// Requests of service answered so far.
    int calls(const std::wstring& service);
    /// A copy of the parameters of request number index (0 first) of service;
    /// VT_EMPTY when there is none.
    void input(const std::wstring& service, VARIANT& out, int index = -1);
    /// When request number index of service arrived.
    Clock::time_point arrival(const std::wstring& service, int index);
    /// Waits up to ms for service to have count requests.
    bool waitCalls(const std::wstring& service, int count, int ms);

    // Builders of reply shapes.
    static void texts(VARIANT& out, const std::vector<std::wstring>& values);
    static void pairs(VARIANT& out, const std::vector<std::pair<std::wstring, std::wstring>>& values);
    static void append(VARIANT& array, const VARIANT& element);

protected:
    void DeclareServices() override;

private:
    class Handler;
    struct Reply {
        int code{0};
        Filler fill;
    };
    struct Call {
        std::shared_ptr<HeldVariant> input;
        Clock::time_point at;
    };
    int answer(const std::wstring& service, const VARIANT& parameters, VARIANT* result);

    std::vector<std::wstring> m_services;
    std::mutex m_lock;
    std::map<std::wstring, Reply> m_replies;
    std::map<std::wstring, std::vector<Call>> m_calls;
};
