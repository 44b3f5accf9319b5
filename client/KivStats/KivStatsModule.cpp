#include "kiv/stats/KivStatsModule.h"

#include "kiv/stats/CSQLiteStatDB.h"
#include "kiv/stats/CVekKivStats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

namespace {
const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
} // namespace

KivStatsModule::KivStatsModule() : KivModuleBase(L"KivStats") {}

KivStatsModule::~KivStatsModule() { stop(); }

std::wstring KivStatsModule::directoryHost()
{
    // Not "localhost": it may resolve to ::1 while the directory is on IPv4.
    std::wstring host;
    if (registryGetString(kConfigKey, L"vek.listenAddress", host) && !host.empty())
        return host;
    return L"127.0.0.1";
}

bool KivStatsModule::start(const std::wstring&)
{
    m_database = std::make_unique<CSQLiteStatDB>();
    if (m_database->Init() != 0)
        logError(L"KivStats: the statistics database could not be opened; streams are not recorded");
    m_satellite = std::make_unique<CVekKivStats>();
    m_satellite->setDatabase(m_database.get());
    const std::wstring host = directoryHost();
    const LONG code = m_satellite->Connect(host.c_str(), CVekKivStats::kName);
    if (code != 0)
        logError(L"KivStats: registration to %ls failed 0x%X", host.c_str(), static_cast<unsigned>(code));
    return true;
}

void KivStatsModule::stop()
{
    // The satellite goes first: no handler runs once the database closes.
    m_satellite.reset();
    if (m_database) {
        m_database->Close();
        m_database.reset();
    }
}
