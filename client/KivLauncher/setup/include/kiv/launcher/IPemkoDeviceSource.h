#pragma once
// A source of device events that the Pemko listener waits on beside its stop
// event: udev's monitor in the launcher, another source in tests.

#include "kiv/launcher/PemkoDeviceIds.h"

class IPemkoDeviceSource {
public:
    virtual ~IPemkoDeviceSource() = default;

    /// The descriptor that turns readable when an event waits.
    virtual int fd() const = 0;
    /// Takes one waiting event; false when none could be read (nothing
    /// waited, or the message was no device event).
    virtual bool receive(PemkoDeviceProperties& device) = 0;
};
