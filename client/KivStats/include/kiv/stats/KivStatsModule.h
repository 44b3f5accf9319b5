#pragma once
// The statistics module KivStats.so: opens the statistics database and
// serves it on the bus as the satellite "KivStats". Logs to "KivStats.log".
// A database that cannot be opened or a bus that is not there does not stop
// the module; the services then answer their failure codes.

#include "kiv/module/KivModuleBase.h"

#include <memory>

class CSQLiteStatDB;
class CVekKivStats;

class KivStatsModule : public KivModuleBase {
public:
    KivStatsModule();
    ~KivStatsModule() override;

    bool start(const std::wstring& arguments) override;
    void stop() override;

    /// The directory host: the bus's "vek.listenAddress", else 127.0.0.1.
    static std::wstring directoryHost();

private:
    std::unique_ptr<CVekKivStats> m_satellite;
    std::unique_ptr<CSQLiteStatDB> m_database;
};
