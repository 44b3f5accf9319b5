#include "kiv/launcher/app/AutomaticUpdateManager.h"
#include "kiv/launcher/app/DownloadRequestThread.h"
#include "kiv/launcher/app/IUpdateNotifier.h"
#include "kiv/launcher/app/KivLauncher.h"

#include "kiv/launcher/ShellLaunch.h"
#include "kiv/launcher/gui/GUIApplication.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QUrl>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kTrayIconKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";

QString translated(const char* text) { return QCoreApplication::translate("AutomaticUpdateManager", text); }

std::wstring setting(const wchar_t* name)
{
    std::wstring value;
    CRegistry::getInstance()->getString(kProductKey, name, value);
    return value;
}

/// The download server as a URL: "https://" is put before a bare host.
QUrl serverUrl()
{
    QString server = QString::fromStdWString(setting(L"downloadserver")).trimmed();
    if (server.isEmpty())
        return QUrl();
    if (!server.contains(QLatin1String("://")))
        server.prepend(QLatin1String("https://"));
    return QUrl(server, QUrl::StrictMode);
}

/// The SHA-256 of a file in lower-case hex; empty when it cannot be read.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

/// The first token of a digest file when it is 64 hex digits (lower-cased); empty otherwise.
QByteArray announcedDigest(const QByteArray& text)
{
    const QList<QByteArray> tokens = text.simplified().split(' ');
    const QByteArray first = tokens.isEmpty() ? QByteArray() : tokens.first().toLower();
    if (first.size() != 64)
        return QByteArray();
    for (const char c : first)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QByteArray();
    return first;
}

} // namespace

AutomaticUpdateManager::AutomaticUpdateManager() : m_random(std::random_device{}()) {}

AutomaticUpdateManager::~AutomaticUpdateManager() { shutdown(); }

bool AutomaticUpdateManager::isShuttingDown()
{
    PScopedLock lock(m_lock);
    return m_shuttingDown;
}

bool AutomaticUpdateManager::isUpdateInProgress()
{
    PScopedLock lock(m_lock);
    return m_updateInProgress;
}

bool AutomaticUpdateManager::onUpdateAvailable(IUpdateNotifier* notifier, const Version& installed,
                                               const Version& minimum, const Version& latest)
{
    if (!isVersionAtLeast(installed, minimum)) {
        const QString portal = KivLauncher::portalUrl().toHtmlEscaped();
        const QString text = translated("An update of Kiv is available at <a href=\"%1\">%1</a>.").arg(portal) +
                             QStringLiteral("<br>") +
                             translated("You must upgrade to the latest version or Kiv will stop working.");
        GUIApplication::instance()->showError(text);
        return false;
    }
    if (isVersionAtLeast(installed, latest))
        return false;
    startWorker(notifier, true);
    return true;
}

void AutomaticUpdateManager::startRemoteUpdate(IUpdateNotifier* notifier) { startWorker(notifier, false); }

void AutomaticUpdateManager::startWorker(IUpdateNotifier* notifier, bool scheduled)
{
    stopPreviousUpdate();
    PScopedLock lock(m_lock);
    if (m_shuttingDown)
        return;
    m_notifier = notifier;
    m_stopSignal.reset();
    m_worker = scheduled ? std::make_unique<PThread>(this, &AutomaticUpdateManager::scheduledUpdate)
                         : std::make_unique<PThread>(this, &AutomaticUpdateManager::remoteUpdate);
}

void AutomaticUpdateManager::stopPreviousUpdate()
{
    logInfo(L"[AutomaticUpdateManager::stopPreviousUpdate] stopping any running Kiv update");
    std::unique_ptr<PThread> worker;
    {
        PScopedLock lock(m_lock);
        m_stopSignal.signal();
        if (m_download)
            m_download->abort();
        worker = std::move(m_worker);
    }
    if (worker)
        worker->join();
}

void AutomaticUpdateManager::shutdown()
{
    logInfo(L"[AutomaticUpdateManager::shutdown]");
    {
        PScopedLock lock(m_lock);
        m_shuttingDown = true;
    }
    stopPreviousUpdate();
}

std::wstring AutomaticUpdateManager::getUpdateUrl()
{
    const QUrl server = serverUrl();
    const std::wstring path = setting(L"urlsetup");
    if (server.isEmpty() || path.empty())
        return std::wstring();
    return server.toString().toStdWString() + path;
}

int AutomaticUpdateManager::waitMinutes()
{
    DWORD configured = 0;
    if (readRegistryDWORD(kTrayIconKey, L"automaticUpdateWait", configured) && static_cast<int>(configured) >= 0)
        return static_cast<int>(configured);
    PScopedLock lock(m_lock);
    return static_cast<int>(m_random.mtRandomReal() * kMaxWaitMinutes);
}

int AutomaticUpdateManager::scheduledUpdate(PThreadArg)
{
    const int minutes = waitMinutes();
    logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] Waiting %d minutes before downloading the update", minutes);
    if (m_stopSignal.waitFor(minutes * 60000) || isShuttingDown()) {
        logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] aborted");
        return -1;
    }
    return doAutomaticUpdate();
}

int AutomaticUpdateManager::remoteUpdate(PThreadArg)
{
    if (m_stopSignal.isSet()) {
        logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] aborted");
        return -1;
    }
    return doAutomaticUpdate();
}

int AutomaticUpdateManager::doAutomaticUpdate()
{
    {
        PScopedLock lock(m_lock);
        if (m_shuttingDown || m_updateInProgress)
            return 0;
        m_updateInProgress = true;
    }
    const std::wstring folder = CFileTools::getTempSubFolder(L"update");
    if (folder.empty()) {
        logError(L"[AutomaticUpdateManager::doAutomaticUpdate] no private temporary folder");
        return -1;
    }
    const std::wstring url = getUpdateUrl();
    if (url.empty())
        return -1;
    const QUrl parsed(QString::fromStdWString(url), QUrl::StrictMode);
    const QString name = parsed.fileName(QUrl::FullyDecoded);
    if (!parsed.isValid() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0))) {
        logError(L"[AutomaticUpdateManager::doAutomaticUpdate] the installer URL names no file");
        return -1;
    }
    const std::wstring path = folder + name.toStdWString();
    logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] Downloading new install %ls", name.toStdWString().c_str());
    if (!download(url, path)) {
        logError(L"[AutomaticUpdateManager::doAutomaticUpdate] Download incomplete. Aborted install");
        return -1;
    }
    const QByteArray file = QFile::encodeName(QString::fromStdWString(path));
    if (isShuttingDown()) {
        ::unlink(file.constData());
        logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] aborted");
        return -1;
    }
    logInfo(L"[AutomaticUpdateManager::doAutomaticUpdate] Download complete. Starting the install upgrade");
    if (::chmod(file.constData(), 0700) != 0 || launchProgram(path, L"/s", false) == -1) {
        logError(L"[AutomaticUpdateManager::doAutomaticUpdate] the installer could not be started");
        return -1;
    }
    PScopedLock lock(m_lock);
    m_updateInProgress = false;
    return 0;
}

bool AutomaticUpdateManager::runDownload(DownloadRequestThread& thread)
{
    {
        PScopedLock lock(m_lock);
        if (m_shuttingDown || m_stopSignal.isSet())
            return false;
        m_download = &thread;
    }
    const bool ok = thread.download();
    PScopedLock lock(m_lock);
    m_download = nullptr;
    return ok && !m_shuttingDown;
}

bool AutomaticUpdateManager::download(const std::wstring& url, const std::wstring& path)
{
    IUpdateNotifier* notifier = nullptr;
    {
        PScopedLock lock(m_lock);
        notifier = m_notifier;
    }
    const QString title = translated("Kiv");
    if (notifier) {
        notifier->showBalloon(title.toStdWString(), translated("Downloading Kiv update").toStdWString());
        notifier->setUpdateIcon(true);
    }
    const QUrl server = serverUrl();
    const QString host = server.host();
    const int port = server.port(443);
    bool ok = false;
    {
        DownloadRequestThread installer(path, url, host, port);
        ok = runDownload(installer);
        if (ok) {
            // The digest lies beside the installer where it was finally served.
            QUrl digestUrl = installer.url();
            digestUrl.setPath(digestUrl.path(QUrl::FullyEncoded) + QLatin1String(".sha256"), QUrl::StrictMode);
            DownloadRequestThread digest(std::wstring(), digestUrl.toString(QUrl::FullyEncoded).toStdWString(), host, port);
            ok = runDownload(digest);
            const QByteArray wanted = ok ? announcedDigest(digest.body()) : QByteArray();
            const QByteArray actual = fileDigest(QString::fromStdWString(path));
            if (ok && (wanted.isEmpty() || actual != wanted)) {
                logError(L"[AutomaticUpdateManager::download] the installer does not match its digest");
                ok = false;
            } else if (!ok) {
                logError(L"[AutomaticUpdateManager::download] no digest of the installer");
            }
        }
    }
    if (!ok)
        ::unlink(QFile::encodeName(QString::fromStdWString(path)).constData());
    if (notifier) {
        notifier->showBalloon(title.toStdWString(),
                              (ok ? translated("Download Complete") : translated("Download failed")).toStdWString());
        notifier->setUpdateIcon(false);
    }
    return ok;
}
