#pragma once

#include "KivDll.h"

#include "kiv/foundation/PCondMutex.h"

/// A module that exports Initialize: it runs on threads of its own after
/// Initialize returned 0, and its module thread waits until Close is done.
class LegacyKivDll : public KivDll {
public:
    LegacyKivDll(DllManager& manager, std::wstring name, void* library);

    /// Blocks until the module's Initialize call has returned (or could not be made).
    void waitInitialized();

protected:
    int runModule(const std::string& arguments) override;
    void closeModule() override;

private:
    PCondMutex m_initialized{false};
    PCondMutex m_closed{false};
};
