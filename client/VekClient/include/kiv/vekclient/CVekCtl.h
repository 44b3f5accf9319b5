#pragma once
// The module's satellite "myKIVClient": the media library tells it about
// account changes, the setup programs check an account, test and set the
// upload speed and read or set the performance index. Relayed requests of
// the service go out from it too.

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/vek/VekSatellite.h"

#include <cstdint>

namespace kiv::vekclient {

class VekClient;

class CVekCtl : public VekSatellite {
public:
    explicit CVekCtl(VekClient& module) : m_module(module) {}
    ~CVekCtl() override;

    /// The class of a performance index: 0 below 5, 1 below 9, 2 below 12, else 3.
    static int performanceClass(double index);

    int CheckLoginPassword(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int AddUserAccount(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ChangePassword(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RemoveUser(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetUploadSpeed(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetUploadSpeed(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetAvgSpeed(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int TestUploadSpeed(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetPerformanceIndex(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetPerformanceIndex(const wchar_t* source, const VARIANT& in, VARIANT* out);

    /// Bytes of an upload test when the caller gives no positive count.
    static constexpr int32_t kDefaultTestBytes = 0x20000;

protected:
    void DeclareServices() override;

private:
    VekClient& m_module;
    PMutex m_lock;
};

} // namespace kiv::vekclient
