#pragma once
// The statistics module's satellite "KivStats": records finished streams
// (StreamInfo) and answers a user's viewing profile (GetUserStreamProfile)
// and the last live-TV date (GetLastTVStreamDate). Handlers run on bus
// threads, several at a time; they share only the database.

#include "kiv/vek/VekSatellite.h"

class IStatDB;

class CVekKivStats : public VekSatellite {
public:
    CVekKivStats() = default;
    ~CVekKivStats() override;

    /// The store the handlers use (not owned); set before Connect.
    void setDatabase(IStatDB* database) { m_database = database; }

    /// 0 recorded (or type unknown); 1 not an array or refused; -1 record
    /// not readable; the library's code when its look-up failed.
    int streamInfo(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [login, size?, words?] -> the profile array; 0, or -1 when the store
    /// cannot answer.
    int getUserStreamProfile(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// -> VT_DATE of the latest live-TV stream; 0, or 404 when there is none.
    int getLastTVStreamDate(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    static constexpr const wchar_t* kName = L"KivStats";

protected:
    void DeclareServices() override;

private:
    IStatDB* m_database{nullptr};
};
