#pragma once
// The modules the library asks during an upgrade and its maintenance, as
// one in-process satellite: each (destination, service) answers with the
// list it is given as element 0 of the answer, a return code, or a failure
// of the request itself; destinations without an entry are absent. Every
// request is kept with a copy of its parameter.

#include "kiv/store/ILibrarySatellite.h"

#include "kiv/vek/VUtil.h"

#include "kiv/platform/HeldVariant.h"

#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PeerStandIns : public ILibrarySatellite {
public:
    struct Answer {
        /// Fills element 0 of the answer from the request's parameter
        /// (left VT_EMPTY when not set).
        std::function<void(const VARIANT& in, VARIANT& list)> list;
        LONG code{0};
    };
    struct Sent {
        std::wstring destination, service;
        std::shared_ptr<HeldVariant> in;
        VEKFLAGS flags;
    };
    /// The result of a request to a destination without an entry.
    static constexpr HRESULT kAbsent = static_cast<HRESULT>(0x80020007u);

    LONG connectToDirectory(const std::wstring&) override { return 0; }
    void notifyPlaylistChanged(const std::wstring&, const std::wstring&) override {}
    void shutdown() override {}
    HRESULT request(const std::wstring& destination, const std::wstring& service, const VARIANT* in, VARIANT* out,
                    VEKFLAGS flags, VARIANT* returnCode) override
    {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto copy = std::make_shared<HeldVariant>();
            if (in) VariantCopy(&copy->v, in);
            m_sent.push_back(Sent{destination, service, copy, flags});
            auto found = m_answers.find({destination, service});
            if (found == m_answers.end()) return kAbsent;
            answer = found->second;
        }
        if (out) {
            VariantClear(out);
            HeldVariant list;
            HeldVariant none;
            if (answer.list) answer.list(in ? *in : none.v, list.v);
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, list.v);
        }
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, answer.code);
        }
        return 0;
    }
    void answer(const std::wstring& destination, const std::wstring& service, Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers[{destination, service}] = std::move(answer);
    }
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    /// The services asked of destination, in order.
    std::vector<std::wstring> servicesTo(const std::wstring& destination)
    {
        std::vector<std::wstring> services;
        for (const Sent& one : sent())
            if (one.destination == destination) services.push_back(one.service);
        return services;
    }

private:
    std::mutex m_lock;
    std::map<std::pair<std::wstring, std::wstring>, Answer> m_answers;
    std::vector<Sent> m_sent;
};
