#pragma once
// udev's device events of whole USB devices, from the netlink group that udev
// sends after it has handled a device (so its attributes are readable).
// libudev drops messages that root did not send, so an ordinary account
// cannot make it report a plug.

#include "kiv/launcher/IPemkoDeviceSource.h"

#include <memory>

struct udev;
struct udev_monitor;

class PemkoUdevMonitor : public IPemkoDeviceSource {
public:
    /// A receiving monitor filtered to "usb"/"usb_device"; null when udev's
    /// context or monitor cannot be made.
    static std::unique_ptr<IPemkoDeviceSource> open();
    ~PemkoUdevMonitor() override;
    PemkoUdevMonitor(const PemkoUdevMonitor&) = delete;
    PemkoUdevMonitor& operator=(const PemkoUdevMonitor&) = delete;

    int fd() const override;
    /// ACTION, SUBSYSTEM, DEVTYPE and the two ids (the device's attributes,
    /// else udev's ID_VENDOR_ID and ID_MODEL_ID) of the next event.
    bool receive(PemkoDeviceProperties& device) override;

private:
    PemkoUdevMonitor(udev* context, udev_monitor* monitor) : m_udev{context}, m_monitor{monitor} {}

    udev* m_udev{nullptr};
    udev_monitor* m_monitor{nullptr};
};
