#pragma once
// The recorder's endpoint on the bus, "TzPVR": its 31 services and the
// requests it sends. Handlers that change files or rows of other modules
// answer only their one peer (403 for any other sender). Services whose
// work is not in place yet answer E_NOTIMPL.

#include "kiv/vek/VekSatellite.h"

#include <string>

class PVRVek;

class CVekAtl : public VekSatellite {
public:
    /// A service not built yet.
    static constexpr int kNotImplemented = static_cast<int>(0x80004001u);
    /// A request from a sender the service does not serve, or a refused setting.
    static constexpr int kRefused = 403;

    explicit CVekAtl(PVRVek* owner) : m_owner(owner) {}
    ~CVekAtl() override;

    /// Registers "TzPVR" at the directory host of the settings: 0, or the bus's code.
    int ConnectToDirectory();
    /// The directory host: "vekDirectory.host", else vek.listenAddress, else "127.0.0.1".
    static std::wstring directoryHost();

    /// Asks the media library whether it is ready (IsReady answers 0).
    bool IsKivMediaReady();
    /// Tells every satellite that the recordings changed (input: empty list at shutdown).
    void NotifyPVRRecordingChangeEmpty();

protected:
    void DeclareServices() override;

private:
    int notImplemented(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setPVRConfig(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRConfig(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRDiskFreeSpaceRequired(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRRecordPadding(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    PVRVek* m_owner;
};
