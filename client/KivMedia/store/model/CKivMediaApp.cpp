#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CUpgrade.h"
#include "kiv/store/DBConnection.h"
#include "kiv/store/DBStatement.h"
#include "kiv/store/SQLException.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/RequestTimes.h"

#include "kiv/service/KivMediaAppLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"

namespace {
constexpr HRESULT kNotReady = static_cast<HRESULT>(0x8000000Au);
}

CKivMediaApp::CKivMediaApp()
{
    resetRequestTimes(kiv::platform::GetTickCount());
    DWORD autoTags = 0;
    m_autoTags = readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivMedia", L"autoTags", autoTags) && autoTags != 0;
}

CKivMediaApp::~CKivMediaApp()
{
    // Bus threads call into this object: the satellite leaves the bus before
    // anything else goes.
    m_stopping.store(true);
    if (m_registered) setKivMediaApp(nullptr);
    m_satellite.reset();
    stopCommitThread();
    std::lock_guard<std::mutex> lock(m_tagThreadLock);
    if (m_tagThread) m_tagThread->join();
}

std::shared_ptr<CUpgrade> CKivMediaApp::getUpgrade() const
{
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    return m_upgrade;
}

std::shared_ptr<CUpgrade> CKivMediaApp::newUpgrade()
{
    // The caller keeps its own reference: a later build may replace the
    // member while this upgrade still runs.
    auto upgrade = std::make_shared<CUpgrade>(this);
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    m_upgrade = upgrade;
    return upgrade;
}

void CKivMediaApp::attachSatellite(std::unique_ptr<ILibrarySatellite> satellite)
{
    m_satellite = std::move(satellite);
    setKivMediaApp(this);
    m_registered = true;
}

HRESULT CKivMediaApp::vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                                 VEKFLAGS flags, VARIANT* returnCode)
{
    if (!m_satellite) return kiv::media::E_ACCESSDENIED;
    return m_satellite->request(destination, service, &in, out, flags, returnCode);
}

void CKivMediaApp::invalidateSearchCache(uint32_t) {}

int32_t CKivMediaApp::shutdown()
{
    m_started.store(false);
    m_stopping.store(true);
    if (m_registered) {
        setKivMediaApp(nullptr);
        m_registered = false;
    }
    if (m_satellite) m_satellite->shutdown();
    stopCommitThread();
    return 0;
}

HRESULT CKivMediaApp::IsReady()
{
    if (m_started.load()) return 0;
    if (isDebugLogEnabled()) logDebug(L"[CKivMediaApp::IsReady] not ready");
    return kNotReady;
}

bool CKivMediaApp::restartScan() { return true; }

void CKivMediaApp::loadShareUsers(const std::wstring& login)
{
    std::list<std::pair<std::wstring, int64_t>> users;
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (holder) {
        try {
            DBStatement statement = holder->connection->GetStatement(L"SELECT ShareUserID, PersonPublicKey FROM ShareUsers");
            while (statement.Step()) users.emplace_back(statement.ColumnText(1), statement.ColumnInt64(0));
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::loadShareUsers : statement threw exception : %ls", e.getMessage().c_str());
        }
    }
    std::lock_guard<std::mutex> lock(m_shareUsersLock);
    m_shareUsers[login] = std::move(users);
}

std::vector<std::pair<std::wstring, int64_t>> CKivMediaApp::findShareUsers(const std::wstring& login,
                                                                           const std::vector<std::wstring>& keys)
{
    std::vector<std::pair<std::wstring, int64_t>> found;
    std::lock_guard<std::mutex> lock(m_shareUsersLock);
    auto it = m_shareUsers.find(login);
    if (it == m_shareUsers.end()) return found;
    for (const std::wstring& key : keys)
        for (const auto& user : it->second)
            if (user.first == key) {
                found.push_back(user);
                break;
            }
    return found;
}
