#pragma once
// Which USB device is the Pemko, and which udev events are its plug. The
// device's driver lies outside the system; the launcher only watches udev's
// device events for the USB ids that two settings name.

#include <cstdint>
#include <map>
#include <string>

/// One device event as udev reports it: "ACTION", "SUBSYSTEM", "DEVTYPE",
/// "idVendor", "idProduct" (absent ones missing).
using PemkoDeviceProperties = std::map<std::string, std::string>;

struct PemkoDeviceIds {
    uint16_t vendor{0};
    uint16_t product{0};

    /// The texts "tessaro.pemko.idVendor" and "tessaro.pemko.idProduct" of
    /// the configuration key; false when either is missing or malformed.
    static bool fromSettings(PemkoDeviceIds& ids);
    /// A USB id: 1 to 4 hexadecimal digits, either case, nothing else.
    static bool parseId(const std::string& text, uint16_t& id);
    /// True only for the plug of this device: action "add" of a whole USB
    /// device ("usb", "usb_device") whose two ids are well formed and equal.
    bool isPlug(const PemkoDeviceProperties& device) const;
};
