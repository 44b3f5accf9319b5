#pragma once
// The module's one application object as the store reaches it. Until the
// application registers itself there is no satellite: requests answer
// E_ACCESSDENIED without sending, invalidations are dropped.

#include "kiv/store/IKivMediaApp.h"

#include "kiv/foundation/ResultCodes.h"

/// Registers app (null: none). The application clears it before it stops its
/// satellite and is destroyed.
void setKivMediaApp(IKivMediaApp* app);

/// IKivMediaApp::vekRequest on the registered application; E_ACCESSDENIED without one.
HRESULT kivMediaVekRequest(const std::wstring& destination, const std::wstring& service, const VARIANT& in,
                           VARIANT* out, VEKFLAGS flags, VARIANT* returnCode);

/// IKivMediaApp::invalidateSearchCache on the registered application; nothing without one.
void kivMediaInvalidateSearchCache(uint32_t mask);
