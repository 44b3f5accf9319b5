/*
 * Ties the lifetimes of the store and the bus satellite together. The store is opened first and
 * lent to the satellite, and stopping takes them down in reverse.
 */
#include "kiv/stats/KivStatsModule.h"

#include "kiv/stats/CSQLiteStatDB.h"
#include "kiv/stats/CVekKivStats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ListenAddress.h"

KivStatsModule::KivStatsModule() : KivModuleBase(L"KivStats") {}

// A second stop does no harm, since both pointers are then null.
KivStatsModule::~KivStatsModule() { stop(); }

std::wstring KivStatsModule::directoryHost()
{
    return kiv::foundation::directoryHost();
}

bool KivStatsModule::start(const std::wstring&)
{
    m_database = std::make_unique<CSQLiteStatDB>();
    // The store object is kept after a failed open, so handlers get its refusals.
    if (m_database->Init() != 0)
        logError(L"KivStats: the statistics database could not be opened; streams are not recorded");
    m_satellite = std::make_unique<CVekKivStats>();
    // Set before connecting, as requests can arrive from then on.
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
