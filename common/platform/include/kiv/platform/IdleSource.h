#pragma once
// How long the user has left the machine alone (what the design calls the
// last input time). Two sources answer: systemd-logind's idle hint over the
// system bus, then the X screen saver's idle time. No input device is read
// directly. A headless machine has neither and counts as idle, so work that
// waits for an idle machine still runs there.

#include <cstdint>
#include <memory>
#include <optional>

namespace kiv::platform {

class IdleSource {
public:
    virtual ~IdleSource() = default;
    /// Milliseconds since the last user input, or nothing when no source
    /// knows.
    virtual std::optional<uint64_t> idleMilliseconds() = 0;
};

/// The machine's source: logind first, then the X screen saver of $DISPLAY.
std::unique_ptr<IdleSource> makeSystemIdleSource();

/// True when the user has been away for at least ms, or when the source
/// knows nothing.
bool isIdleFor(IdleSource& source, uint64_t ms);

} // namespace kiv::platform
