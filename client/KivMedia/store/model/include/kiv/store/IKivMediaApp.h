#pragma once
// What the store asks of the media library's application object: bus
// requests through the library's satellite and the search cache's
// invalidation after a commit.

#include "kiv/vek/VekTypes.h"

#include <cstdint>
#include <string>

class IKivMediaApp {
public:
    virtual ~IKivMediaApp() = default;
    /// Sends a bus request through the library's satellite; the bus's result
    /// (negative on failure), E_ACCESSDENIED without a satellite.
    virtual HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                               VEKFLAGS flags, VARIANT* returnCode) = 0;
    /// Drops the cached searches that depend on the sorted properties of mask.
    virtual void invalidateSearchCache(uint32_t mask) = 0;
};
