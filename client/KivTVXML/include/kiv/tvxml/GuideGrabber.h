#pragma once
// The guide grabber library that the TV-guide module drives: "GuideFetcher.so"
// or "NullGuideFetcher.so", named by the setting "guide.grabber" and loaded
// from the installation's bin folder by absolute path only. Every export is
// looked up; a library that lacks one is not used.

#include "kiv/guide/GuideGrabberTypes.h"

#include <string>

namespace kiv::tvxml {

class GuideGrabber {
public:
    GuideGrabber() = default;
    /// Calls Close when the grabber has one and was opened, then unloads it.
    ~GuideGrabber();
    GuideGrabber(const GuideGrabber&) = delete;
    GuideGrabber& operator=(const GuideGrabber&) = delete;

    /// The library name for a setting value: "GuideFetcher" or
    /// "NullGuideFetcher"; anything else (also an empty value) gives
    /// "NullGuideFetcher", with a WARN for a value that is not empty.
    static std::string chooseLibrary(const std::wstring& setting);
    /// Loads binFolder/<library>.so; false (with an ERROR line) when the
    /// folder is not absolute, the file does not load or an export is missing.
    bool load(const std::string& binFolder, const std::string& library);
    /// The library that was loaded ("" before).
    const std::string& library() const { return m_library; }
    bool loaded() const { return m_module != nullptr; }

    /// Drives one lineup in the fixed order: Open (once, when the library
    /// has it), setLoginInfo, setProvider, Configure, update. The password is
    /// handed on, never logged.
    void refreshLineup(const std::string& type, const std::wstring& channelType, const std::wstring& login,
                       const std::wstring& password, const std::wstring& zip, const std::wstring& lineup,
                       const std::wstring& providerType, int days);

    /// Close (when opened) and unload; nothing when none is loaded.
    void unloadNow() { unload(); }

private:
    void unload();

    void* m_module{nullptr};
    std::string m_library;
    bool m_opened{false};
    guide::OpenFn m_open{nullptr};
    guide::CloseFn m_close{nullptr};
    guide::ConfigureFn m_configure{nullptr};
    guide::UpdateFn m_update{nullptr};
    guide::SetProviderFn m_setProvider{nullptr};
    guide::SetLoginInfoFn m_setLoginInfo{nullptr};
};

} // namespace kiv::tvxml
