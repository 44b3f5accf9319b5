/*
 * Keeps the list of device profiles read from KivDMS.xml and finds the one that fits a client. The
 * constructor calls load(), which reads the local copy or else the installed file, and starts a
 * download when there is no usable copy or the last update is over a day old. A download goes to a
 * .tmp file through onReadyRead(), and downloadComplete() lets loadFile() accept it before it
 * replaces the copy. Readers work on an immutable snapshot that loadFile() swaps under
 * m_snapshotLock, while the download members have no lock and belong to the object's own thread.
 */
#include "kiv/dms/DeviceInfoManager.h"

#include "kiv/dms/ProductVersion.h"
#include "kiv/dms/WildcardMatch.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include <upnp/ixml.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace {

const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kLastUpdateValue = L"dms.lastUpdate";
// Host (optionally host:port) of the profile download; empty: no download.
const wchar_t* const kHostValue = L"dms.profileHost";
const char* const kDownloadPath = "/xml/KivDMS.xml";
const char* const kUserAgent = "Mozilla/5.0 (KivDMS Device Info 2)";
const int64_t kRefreshSeconds = 86400;

// Guards g_instance, and is held while the constructor runs. Code reached from the constructor
// must therefore not call getInstance(), as this mutex cannot be locked twice by one thread.
std::mutex g_instanceLock;
boost::shared_ptr<DeviceInfoManager> g_instance;

std::string nodeName(IXML_Node* node)
{
    const char* name = ixmlNode_getNodeName(node);
    return name ? name : "";
}

/// The text of an element's first child; empty when it has none.
std::string nodeText(IXML_Node* element)
{
    IXML_Node* child = ixmlNode_getFirstChild(element);
    // Only a plain text node counts: an element that starts with a child element or a CDATA
    // section gives an empty string.
    if (!child || ixmlNode_getNodeType(child) != eTEXT_NODE) return std::string();
    const char* value = ixmlNode_getNodeValue(child);
    return value ? value : "";
}

// Skips the text nodes that line breaks and indentation leave between elements, as well as
// comments. The pointers belong to the document and end with it.
std::vector<IXML_Node*> childElements(IXML_Node* parent)
{
    std::vector<IXML_Node*> elements;
    for (IXML_Node* child = ixmlNode_getFirstChild(parent); child; child = ixmlNode_getNextSibling(child))
        if (ixmlNode_getNodeType(child) == eELEMENT_NODE) elements.push_back(child);
    return elements;
}

DeviceInfo::Settings readSettings(IXML_Node* element)
{
    DeviceInfo::Settings settings;
    // When a name occurs twice, the later element wins.
    for (IXML_Node* child : childElements(element)) settings[utf8ToWide(nodeName(child))] = utf8ToWide(nodeText(child));
    return settings;
}

/// One device element into list: appended once per userAgent element.
void parseDevice(IXML_Node* element, const ProductVersion& programVersion, DeviceInfoManager::DeviceList& list)
{
    const char* minimum = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(element), "version");
    // The version attribute is the lowest program version the device is meant for. A device
    // without it is taken by every version.
    if (minimum && programVersion.compare(ProductVersion::parse(minimum)) < 0) {
        logInfo(L"Skipping device (for kiv %s)", minimum);
        return;
    }
    auto device = boost::shared_ptr<DeviceInfo>(new DeviceInfo());
    for (IXML_Node* child : childElements(element)) {
        const std::string name = nodeName(child);
        if (name == "userAgent") {
            device->userAgent = utf8ToWide(nodeText(child));
            device->quirks = kiv::players::PlayerQuirks::of(nodeText(child));
            // The list holds a pointer to the device, so settings that follow this element still
            // reach the listed entry. A device without any userAgent element is never listed.
            list.push_back(device);
        } else if (name == "profile") {
            // Several profile elements merge into one map, where a later value replaces an earlier
            // one of the same name. Those under additionalProfiles stay separate, one map for
            // each.
            for (const auto& entry : readSettings(child)) device->profile[entry.first] = entry.second;
        } else if (name == "additionalProfiles") {
            for (IXML_Node* profile : childElements(child)) {
                if (nodeName(profile) == "profile")
                    device->additionalProfiles.push_back(readSettings(profile));
                else
                    logInfo(L"Unknown additionalProfiles child: %s", nodeName(profile).c_str());
            }
        } else if (name == "imageWidth") {
            device->imageWidth = std::atoi(nodeText(child).c_str());
        } else if (name == "imageHeight") {
            device->imageHeight = std::atoi(nodeText(child).c_str());
        } else if (name == "alphaSorted") {
            device->alphaSorted = std::atoi(nodeText(child).c_str()) == 1;
        } else {
            logInfo(L"Unknown device parameter: %s", name.c_str());
        }
    }
}

/// An HTTP date of t ("%a, %d %b %Y %H:%M:%S GMT"), English whatever the locale.
std::string httpDate(time_t t)
{
    // The names are spelled out because strftime() would take them from the locale, while HTTP
    // wants English. They are indexed by the tm fields: tm_wday 4 gives "Thu", and tm_year 70
    // gives 1970.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

/// The download address from the host setting; invalid when unset or when
/// it holds more than a host and port.
QUrl downloadUrl()
{
    std::wstring host;
    if (!readRegistryString(kConfigKey, kHostValue, host) || host.empty()) return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setAuthority(QString::fromStdWString(host), QUrl::StrictMode);
    url.setPath(QString::fromLatin1(kDownloadPath));
    // Strict mode makes the URL invalid when the setting does not parse as an authority, for
    // example because a path follows the host. User information is a legal part of an authority,
    // so it needs its own test.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return QUrl();
    return url;
}

} // namespace

// With create false this only looks: the result is null until some caller has asked with create
// true.
boost::shared_ptr<DeviceInfoManager> DeviceInfoManager::getInstance(bool create)
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance && create) g_instance.reset(new DeviceInfoManager());
    return g_instance;
}

DeviceInfoManager::DeviceInfoManager() : DeviceInfoManager(kSilenceTimeoutMs) {}

// The snapshot starts out empty but not null, so readers need no null check even if no file can be
// loaded. It has to exist before load() runs, because loadFile() compares against its version.
DeviceInfoManager::DeviceInfoManager(int silenceTimeoutMs)
    : m_silenceTimeoutMs(silenceTimeoutMs), m_snapshot(std::make_shared<const Snapshot>())
{
    load();
}

DeviceInfoManager::~DeviceInfoManager()
{
    if (m_reply) {
        // m_reply is cleared and the signals are cut before abort(), which emits finished:
        // otherwise downloadComplete() would run on an object that is being destroyed. The
        // unfinished .tmp file goes too.
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        m_tempFile.close();
        m_tempFile.remove();
    }
}

std::wstring DeviceInfoManager::localFilePath()
{
    return std::wstring(CFileTools::getDataSubFolder(L"KivDMS")) + L"/KivDMS.xml";
}

std::shared_ptr<const DeviceInfoManager::Snapshot> DeviceInfoManager::snapshot() const
{
    // The lock covers just the copy of the pointer. A caller goes on reading its snapshot after a
    // swap, and the old one is freed with its last holder.
    std::lock_guard<std::mutex> guard(m_snapshotLock);
    return m_snapshot;
}

std::wstring DeviceInfoManager::getVersion() const
{
    return snapshot()->version;
}

std::shared_ptr<const DeviceInfoManager::DeviceList> DeviceInfoManager::getDevices() const
{
    const auto current = snapshot();
    // The result points at the list inside the snapshot but shares ownership of the whole
    // snapshot, so the list lives as long as the caller holds it, without a copy.
    return std::shared_ptr<const DeviceList>(current, &current->devices);
}

DeviceInfoManager::DevicePtr DeviceInfoManager::getDeviceInfo(const std::string& clientId) const
{
    const auto current = snapshot();
    const DeviceList& devices = current->devices;
    if (devices.empty()) return DevicePtr();
    // The first device is the default and is returned even if its own pattern does not match. A
    // later one replaces it when it matches and its pattern is at least as long as the best so
    // far, so longer patterns beat shorter ones and a tie goes to the later entry. With lengths 1,
    // 4, 6 and 5, where the 6 does not match and the others do, the last entry wins.
    DevicePtr best = devices.front();
    for (size_t i = 1; i < devices.size(); ++i) {
        const DevicePtr& device = devices[i];
        if (device->userAgent.size() >= best->userAgent.size() &&
            wildcardMatch(wideToUtf8(device->userAgent), clientId))
            best = device;
    }
    return best;
}

bool DeviceInfoManager::loadFile(const std::wstring& path)
{
    IXML_Document* document = nullptr;
    const int rc = ixmlLoadDocumentEx(wideToUtf8(path).c_str(), &document);
    if (rc != IXML_SUCCESS || !document) {
        logError(L"Failed to load DMA profiles: %d", rc);
        if (document) ixmlDocument_free(document);
        return false;
    }
    // Frees the document on every way out, including the early returns below and an exception
    // while parsing.
    std::unique_ptr<IXML_Document, void (*)(IXML_Document*)> owned(document, ixmlDocument_free);
    const ProductVersion programVersion = getProductVersion();

    const std::wstring loadedVersion = getVersion();
    std::wstring version;
    DeviceList devices;
    const std::vector<IXML_Node*> roots = childElements(reinterpret_cast<IXML_Node*>(document));
    if (!roots.empty()) {
        for (IXML_Node* child : childElements(roots.front())) {
            const std::string name = nodeName(child);
            if (name == "version") {
                version = utf8ToWide(nodeText(child));
                // A version that does not sort after the loaded one, compared as text, ends the
                // load with false and the current profiles stay. At the first load the current
                // version is empty, so any non-empty version passes. A file with no version
                // element skips this test.
                if (version <= loadedVersion) return false;
            } else if (name == "device") {
                parseDevice(child, programVersion, devices);
            } else {
                logInfo(L"Unknown dma child: %s", name.c_str());
            }
        }
    }
    // A file that yields no device, for instance because all of them need a newer program, never
    // replaces the current list.
    if (devices.empty()) return false;

    // The replacement is filled completely before the lock is taken, so readers see either the old
    // list or the new one and never wait for the parser.
    auto replacement = std::make_shared<Snapshot>();
    replacement->version = version;
    replacement->devices = std::move(devices);
    std::lock_guard<std::mutex> guard(m_snapshotLock);
    m_snapshot = std::move(replacement);
    return true;
}

void DeviceInfoManager::load()
{
    std::wstring path;
    try {
        path = localFilePath();
    } catch (const std::exception&) {
        logWarn(L"DeviceInfoManager::load error trying to retrieve data folder");
        return;
    }
    try {
        // A first start (no copy yet: said at INFO, it is no fault) or a
        // damaged copy: the profiles shipped with the program serve until a
        // download succeeds.
        struct stat info {};
        const bool haveCopy = ::stat(wideToUtf8(path).c_str(), &info) == 0;
        if (!haveCopy) logInfo(L"No DMA profiles in the data folder yet: the installed ones serve");
        if (!haveCopy || !loadFile(path)) {
            const std::wstring installed = std::wstring(CFileTools::getInstallBinFolder()) + L"/KivDMS.xml";
            if (::stat(wideToUtf8(installed).c_str(), &info) == 0) loadFile(installed);
            // Asks for the file without a date. With a damaged copy on disk, a "not modified"
            // answer would leave that copy in place.
            download(true);
            return;
        }
    } catch (const std::exception& e) {
        logError(L"Cannot load DMA profiles: %s", e.what());
        return;
    }
    DWORD stored = 0;
    m_lastUpdate = readRegistryDWORD(kConfigKey, kLastUpdateValue, stored) ? static_cast<int32_t>(stored) : 0;
    // A missing registry value counts as 0, so a download is due. With 1000000 stored, nothing is
    // asked up to and including second 1086400; the first load() after that starts a download.
    if (m_lastUpdate + kRefreshSeconds >= static_cast<int64_t>(std::time(nullptr))) return;
    download(false);
}

// Starts at most one download and returns without waiting for it. When it gives up before the
// request is sent, it does not emit downloadFinished.
void DeviceInfoManager::download(bool noLocalFile)
{
    // The temporary file and the byte count serve a single transfer, so a second one must not
    // start while a reply is open.
    if (m_reply) return;
    const QUrl url = downloadUrl();
    if (!url.isValid()) {
        logDebug(L"No valid host set for DMA profile downloads");
        return;
    }
    logInfo(L"Downloading DMA profiles");
    std::wstring path;
    try {
        path = localFilePath();
    } catch (const std::exception&) {
        logWarn(L"DeviceInfoManager::download error trying to retrieve data folder");
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    // Limits the silence between pieces of data and not the whole transfer; on expiry Qt aborts
    // the reply with OperationCanceledError.
    request.setTransferTimeout(m_silenceTimeoutMs);
    if (!noLocalFile) {
        struct stat info {};
        if (::stat(wideToUtf8(path).c_str(), &info) == 0)
            request.setRawHeader("If-Modified-Since", QByteArray::fromStdString(httpDate(info.st_mtime)));
    }
    // The file lies beside its target, so the later rename() stays within one directory. It is
    // opened before the request goes out, so nothing is fetched that could not be stored.
    m_tempFile.setFileName(QString::fromStdWString(path + L".tmp"));
    if (!m_tempFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logWarn(L"Failed to download KivDMS: cannot write %ls.tmp", path.c_str());
        return;
    }
    m_received = 0;
    m_tooLarge = false;
    if (!m_downloader) m_downloader = new QNetworkAccessManager(this);
    m_reply = m_downloader->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &DeviceInfoManager::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DeviceInfoManager::downloadComplete);
}

void DeviceInfoManager::onReadyRead()
{
    if (!m_reply || sender() != m_reply || m_tooLarge) return;
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    // The limit itself is still allowed; one byte more ends the transfer, and the chunk that
    // crosses it is not written.
    if (m_received > kMaxDownloadBytes) {
        // Set before abort(), because finished can be emitted inside that call and
        // downloadComplete() has to see the flag. After abort() m_reply may already be null, hence
        // the return.
        m_tooLarge = true;
        m_reply->abort(); // finished follows
        return;
    }
    m_tempFile.write(chunk);
}

void DeviceInfoManager::downloadComplete()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_reply) return;
    // The direct call works because sender() is still the reply inside this slot. It may set
    // m_tooLarge too, which is why the flag is tested again below.
    if (!m_tooLarge) onReadyRead(); // what arrived with the end
    m_reply = nullptr;
    reply->deleteLater();
    m_tempFile.flush();
    // Closed before loadFile() opens the same file by name, so that all the data is on disk by
    // then.
    m_tempFile.close();

    std::wstring path;
    try {
        path = localFilePath();
    } catch (const std::exception&) {
        logWarn(L"DeviceInfoManager::downloadComplete error trying to retrieve data folder");
        m_tempFile.remove();
        emit downloadFinished();
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The size limit is tested first, since its abort() also ends in OperationCanceledError and
    // would otherwise be logged as a time-out.
    if (m_tooLarge) {
        logWarn(L"Failed to download KivDMS: more than %d bytes", static_cast<int>(kMaxDownloadBytes));
        // Each branch that does not keep the new file removes it, so no .tmp stays behind.
        m_tempFile.remove();
    } else if (!status.isValid()) {
        logWarn(L"Failed to download KivDMS: %d - %s", static_cast<int>(reply->error()),
                reply->errorString().toStdString().c_str());
        m_tempFile.remove();
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // The silence time-out: whatever came is a part of the file.
        logWarn(L"Failed to download KivDMS: no data for %d s", m_silenceTimeoutMs / 1000);
        m_tempFile.remove();
    } else if (status.toInt() == 304) {
        logInfo(L"DMA profiles unchanged");
        m_tempFile.remove();
    } else if (status.toInt() == 200) {
        logInfo(L"Profile download done");
        bool kept = false;
        try {
            // On success the new profiles are in use at once. If the rename() below then fails,
            // they serve until the program ends, while the old copy stays on disk and the time of
            // the last update is not renewed.
            kept = loadFile(path + L".tmp");
        } catch (const std::exception& e) {
            logError(L"Cannot load DMA profiles: %s", e.what());
        }
        // rename() replaces the old file in one step: a reader never finds none.
        if (kept && std::rename(wideToUtf8(path + L".tmp").c_str(), wideToUtf8(path).c_str()) == 0) {
            logDebug(L"Keeping new DMA profiles");
            m_lastUpdate = static_cast<int64_t>(std::time(nullptr));
            writeRegistryDWORD(kConfigKey, kLastUpdateValue, static_cast<DWORD>(m_lastUpdate & 0xFFFFFFFF));
        } else {
            if (kept) logWarn(L"Cannot replace %ls", path.c_str());
            else logInfo(L"Deleting new DMA profiles");
            m_tempFile.remove();
        }
    } else {
        logWarn(L"Failed to download KivDMS: HTTP status: %d", status.toInt());
        m_tempFile.remove();
    }
    emit downloadFinished();
}
