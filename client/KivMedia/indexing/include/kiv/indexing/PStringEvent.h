#pragma once
// A manual-reset event that carries a text: the flag of its PCondMutex stays
// set until reset, and the text says what the waiter waits for. Its waits
// run on the monotonic clock.

#include "kiv/foundation/PCondMutex.h"

#include <string>

class PStringEvent : public PCondMutex {
public:
    PStringEvent() : PCondMutex(false) {}
    ~PStringEvent() override;

    void setString(const std::wstring& text);
    /// Resets the flag and sets the text in one step under the mutex.
    void resetWith(const std::wstring& text);
    /// Sets the flag and wakes every waiter when the text equals text;
    /// true when it did.
    bool signalIfString(const std::wstring& text);

private:
    std::wstring m_text;
};
