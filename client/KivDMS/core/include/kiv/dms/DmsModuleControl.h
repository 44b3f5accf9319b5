#pragma once
// What the media server's bus endpoint needs of its module: the enabled
// switch and the start of the UPnP device once the media library is ready.

class DmsModuleControl {
public:
    virtual ~DmsModuleControl() = default;
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void startDevice() = 0;
};
