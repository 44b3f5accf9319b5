#pragma once
// Helpers of the recorder's schedule and request tests: a sample record, the
// pairs of a library entry as texts, and stand-in satellites that record
// every request and answer with what the test gives them.

#include "kiv/pvr/Schedule.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/// A scheduled TV recording of one hour from 2024-03-01 20:00:00 UTC.
inline Schedule sampleSchedule(const std::wstring& path)
{
    Schedule s;
    s.User = L"anna";
    s.Type = L"Automatic";
    s.Status = L"DVRSTATE_SCHEDULED";
    s.ChannelName = L"Das Erste";
    s.ChannelMimetype = L"video/x-tv";
    s.Channel = L"ch-1";
    s.StartTime = 1709323200;
    s.EndTime = 1709323200 + 3600;
    s.Duration = 3600;
    s.Name = L"News";
    s.Category = L"Info";
    s.Description = L"The day's news";
    s.FilePath = path;
    s.Quality = L"3";
    s.Tuner = L"any";
    s.Subtitle = L"Evening";
    s.KeepUntil = 13;
    return s;
}

/// A pair as name and value texts; an integer value reads "#<number>".
using Pair = std::pair<std::string, std::string>;

inline std::string valueText(const VARIANT& value)
{
    if (value.vt == VT_BSTR)
        return kiv::platform::wideToUtf8(value.bstrVal ? value.bstrVal : L"");
    if (value.vt == VT_I4)
        return "#" + std::to_string(value.lVal);
    return "?vt" + std::to_string(value.vt);
}

inline std::vector<Pair> entryPairs(const VARIANT& entry)
{
    std::vector<Pair> pairs;
    const LONG count = VUtil::GetArrayLength(entry);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair, name, value;
        VUtil::GetElement_VARIANT(entry, i, pair.v);
        VUtil::GetElement_VARIANT(pair.v, 0, name.v);
        VUtil::GetElement_VARIANT(pair.v, 1, value.v);
        pairs.emplace_back(valueText(name.v), valueText(value.v));
    }
    return pairs;
}

/// The pairs as a JSON array of [name, value] arrays (integers as numbers).
inline std::string pairsJson(const std::vector<Pair>& pairs)
{
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string out = "[\n";
    for (size_t i = 0; i < pairs.size(); ++i) {
        const std::string& value = pairs[i].second;
        out += "  [" + quoted(pairs[i].first) + ", " +
               (!value.empty() && value[0] == '#' ? value.substr(1) : quoted(value)) + "]";
        out += i + 1 < pairs.size() ? ",\n" : "\n";
    }
    return out + "]\n";
}

/// A satellite that offers the given services. Every request is kept (its
/// input copied); each service answers through its function, or 0 with no
/// output when it has none.
class StandIn : public VekSatellite {
public:
    using Answer = std::function<int(const VARIANT& input, VARIANT* output)>;

    struct Received {
        std::wstring service;
        std::wstring source;
        HeldVariant input;
    };

    explicit StandIn(std::vector<std::wstring> services) : m_services(std::move(services)) {}
    ~StandIn() override { Disconnect(); }

    void answer(const std::wstring& service, Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[service] = std::move(answer);
    }
    /// The requests of service so far (all with an empty name).
    std::vector<const Received*> received(const std::wstring& service = std::wstring())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<const Received*> out;
        for (const auto& r : m_received) {
            if (service.empty() || r->service == service)
                out.push_back(r.get());
        }
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }

protected:
    void DeclareServices() override
    {
        for (const std::wstring& service : m_services)
            AddService(service.c_str(), service.c_str(), new Handler(this, service));
    }

private:
    class Handler : public VekSatelliteDelegateGeneric {
    public:
        Handler(StandIn* owner, std::wstring service) : m_owner(owner), m_service(std::move(service)) {}
        int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
        {
            return m_owner->serve(m_service, source, parameters, result);
        }

    private:
        StandIn* m_owner;
        std::wstring m_service;
    };

    int serve(const std::wstring& service, const wchar_t* source, const VARIANT& input, VARIANT* output)
    {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto received = std::make_unique<Received>();
            received->service = service;
            received->source = source ? source : L"";
            VariantCopy(&received->input.v, &input);
            m_received.push_back(std::move(received));
            const auto it = m_answers.find(service);
            if (it != m_answers.end())
                answer = it->second;
        }
        return answer ? answer(input, output) : 0;
    }

    std::vector<std::wstring> m_services;
    std::mutex m_mutex;
    std::map<std::wstring, Answer> m_answers;
    std::vector<std::unique_ptr<Received>> m_received;
};

/// A compact text of a VARIANT tree for comparisons: texts quoted, numbers
/// bare, booleans true/false, dates as D<seconds since 1970>, empty as _,
/// arrays in brackets.
inline std::string shape(const VARIANT& value)
{
    if (value.vt & VT_ARRAY) {
        std::string out = "[";
        const LONG count = VUtil::GetArrayLength(value);
        for (LONG i = 0; i < count; ++i) {
            HeldVariant element;
            if ((value.vt & VT_TYPEMASK) == VT_VARIANT) {
                VUtil::GetElement_VARIANT(value, i, element.v);
            } else if ((value.vt & VT_TYPEMASK) == VT_BSTR) {
                element.v.vt = VT_BSTR;
                element.v.bstrVal = SysAllocString(VUtil::GetElementWString(value, i).c_str());
            }
            out += (i ? "," : "") + shape(element.v);
        }
        return out + "]";
    }
    switch (value.vt) {
    case VT_EMPTY:
        return "_";
    case VT_BSTR:
        return "\"" + kiv::platform::wideToUtf8(value.bstrVal ? value.bstrVal : L"") + "\"";
    case VT_I4:
        return std::to_string(value.lVal);
    case VT_BOOL:
        return value.boolVal ? "true" : "false";
    case VT_DATE:
        return "D" + std::to_string(VUtil::DateToUnixTime(value.date));
    default:
        return "?vt" + std::to_string(value.vt);
    }
}

/// How often needle occurs in text (a capture's text ends it: count several needles in one text).
inline int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}
