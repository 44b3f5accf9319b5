#pragma once

#include "kiv/foundation/PMutex.h"

/// A standard container joined with a mutex that its users lock around
/// every use of the container.
template <typename Container>
class PLocker : public PMutex {
public:
    PLocker() : PMutex(false) {}
    /// The container; lock the mutex around every use.
    Container& get() { return m_container; }
    const Container& get() const { return m_container; }

private:
    Container m_container;
};
