#include "kiv/launcher/PemkoUdevMonitor.h"

#include <libudev.h>

namespace {

void put(PemkoDeviceProperties& device, const char* name, const char* value)
{
    if (value)
        device[name] = value;
}

} // namespace

std::unique_ptr<IPemkoDeviceSource> PemkoUdevMonitor::open()
{
    udev* context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::unique_ptr<IPemkoDeviceSource>(new PemkoUdevMonitor(context, monitor));
}

PemkoUdevMonitor::~PemkoUdevMonitor()
{
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
}

int PemkoUdevMonitor::fd() const { return udev_monitor_get_fd(m_monitor); }

bool PemkoUdevMonitor::receive(PemkoDeviceProperties& device)
{
    udev_device* event = udev_monitor_receive_device(m_monitor);
    if (!event)
        return false;
    device.clear();
    put(device, "ACTION", udev_device_get_action(event));
    put(device, "SUBSYSTEM", udev_device_get_subsystem(event));
    put(device, "DEVTYPE", udev_device_get_devtype(event));
    const char* vendor = udev_device_get_sysattr_value(event, "idVendor");
    const char* product = udev_device_get_sysattr_value(event, "idProduct");
    put(device, "idVendor", vendor ? vendor : udev_device_get_property_value(event, "ID_VENDOR_ID"));
    put(device, "idProduct", product ? product : udev_device_get_property_value(event, "ID_MODEL_ID"));
    udev_device_unref(event);
    return true;
}
