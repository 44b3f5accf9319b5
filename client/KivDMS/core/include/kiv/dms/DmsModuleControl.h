#pragma once
// What the media server's bus endpoint needs of its module: the enabled
// switch, the start of the UPnP device once the media library is ready, and
// the news of a new account, whose login names the device, and of changed
// content, which the device's subscribers learn of.

class DmsModuleControl {
public:
    virtual ~DmsModuleControl() = default;
    virtual bool isEnabled() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void startDevice() = 0;
    /// The library made an account.
    virtual void accountAdded() = 0;
    /// The library's content (its media or playlists) changed.
    virtual void libraryChanged() = 0;
};
