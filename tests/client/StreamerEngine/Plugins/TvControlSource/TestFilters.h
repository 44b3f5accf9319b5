#pragma once
// Small filters for graph tests: a named filter with the pins asked for, and
// a source whose outputs offer chosen media types.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/Guid.h"

#include <utility>
#include <vector>

namespace tvtest {

/// A filter with inputs and outputs that accept anything.
class PinFilter : public kiv::capture::BaseFilter {
public:
    PinFilter(std::wstring name, int inputs, int outputs) : BaseFilter(std::move(name))
    {
        for (int i = 0; i < inputs; ++i)
            addPin(L"In" + std::to_wstring(i), kiv::capture::PinDirection::Input);
        for (int i = 0; i < outputs; ++i)
            addPin(L"Out" + std::to_wstring(i), kiv::capture::PinDirection::Output);
    }
    std::vector<kiv::capture::MediaType> mediaTypes(const kiv::capture::Pin&) const override
    {
        kiv::capture::MediaType type;
        type.majorType = kiv::capture::guids::kMediaStream;
        return {type};
    }
};

/// A source whose output pins each offer one type (major, subtype).
class TypedSource : public kiv::capture::BaseFilter {
public:
    using Offer = std::pair<kiv::capture::Guid, kiv::capture::Guid>;
    explicit TypedSource(std::vector<Offer> offers) : BaseFilter(L"Test Source"), m_offers(std::move(offers))
    {
        for (size_t i = 0; i < m_offers.size(); ++i)
            m_pins.push_back(&addPin(L"Out" + std::to_wstring(i), kiv::capture::PinDirection::Output));
    }
    std::vector<kiv::capture::MediaType> mediaTypes(const kiv::capture::Pin& pin) const override
    {
        for (size_t i = 0; i < m_pins.size(); ++i)
            if (m_pins[i] == &pin) {
                kiv::capture::MediaType type;
                type.majorType = m_offers[i].first;
                type.subtype = m_offers[i].second;
                return {type};
            }
        return {};
    }
    HRESULT checkMediaType(const kiv::capture::Pin& pin, const kiv::capture::MediaType& type) override
    {
        for (const auto& offered : mediaTypes(pin))
            if (offered == type)
                return S_OK;
        return E_FAIL;
    }
    kiv::capture::Pin* out(size_t i) const { return m_pins[i]; }

private:
    std::vector<Offer> m_offers;
    std::vector<kiv::capture::Pin*> m_pins;
};

} // namespace tvtest
