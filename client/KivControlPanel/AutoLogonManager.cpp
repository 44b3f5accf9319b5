#include "kiv/controlpanel/AutoLogonManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/launcher/ServiceControl.h"
#include "kiv/platform/Registry.h"
#include "kiv/process/ChildProcess.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";

QString translated(const char* text) { return QCoreApplication::translate("AutoLogonManager", text); }

/// What the service program reported: the lines after its "error:" line, or
/// all of its output when there is no such line.
QString reportedError(const QString& output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    QStringList reported;
    bool afterError = false;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("error:"))) {
            afterError = true;
            const QString rest = trimmed.mid(6).trimmed();
            if (!rest.isEmpty())
                reported << rest;
            continue;
        }
        if (afterError && !trimmed.isEmpty())
            reported << trimmed;
    }
    return reported.isEmpty() ? output.trimmed() : reported.join(QLatin1Char('\n'));
}

} // namespace

AutoLogonManager* AutoLogonManager::instance()
{
    static AutoLogonManager manager;
    return &manager;
}

QString AutoLogonManager::currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry || !entry->pw_name) {
        logWarn(L"[AutoLogonManager::currentUser] Failed to get username: %d", static_cast<int>(::geteuid()));
        return QString();
    }
    return QString::fromLocal8Bit(entry->pw_name);
}

bool AutoLogonManager::isAutoLogonSet() const
{
    std::wstring user;
    return CRegistry::getInstance()->getString(kProductKey, L"LoginUser", user) && !user.empty() && user[0] != L'\0';
}

bool AutoLogonManager::runServiceProgram(const QStringList& arguments, QString& error) const
{
    std::wstring installDir;
    if (!CRegistry::getInstance()->getString(kProductKey, L"InstallDir", installDir) || installDir.empty()) {
        error = translated("The installation folder (InstallDir) is not set.");
        logError(L"[AutoLogonManager::runServiceProgram] %ls", error.toStdWString().c_str());
        return false;
    }
    const QString folder = QString::fromStdWString(CFileTools::getInstallBinFolder());
    const QString program = folder + QStringLiteral("/KivMediaService");
    if (!QFileInfo(program).isExecutable()) {
        error = translated("The service program %1 cannot be found.").arg(program);
        logError(L"[AutoLogonManager::runServiceProgram] %ls", error.toStdWString().c_str());
        return false;
    }
    ChildProcess child;
    child.setWorkingDirectory(folder);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(program, arguments);
    if (!child.waitForStarted(kProgramLimitMs)) {
        error = translated("The service program could not be started.");
        logError(L"[AutoLogonManager::runServiceProgram] %ls did not start", program.toStdWString().c_str());
        return false;
    }
    // The program only writes a file and calls the service manager; one that
    // hangs must not freeze the window for ever.
    if (!child.waitForFinished(kProgramLimitMs)) {
        child.kill();
        child.waitForFinished(5000);
        error = translated("The service program did not finish.");
        logError(L"[AutoLogonManager::runServiceProgram] %ls ran past its limit", program.toStdWString().c_str());
        return false;
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    logInfo(L"[AutoLogonManager::runServiceProgram] %ls %ls: exit %d, said: %ls", program.toStdWString().c_str(),
            arguments.join(QLatin1Char(' ')).toStdWString().c_str(), child.exitCode(), output.trimmed().toStdWString().c_str());
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return true;
    error = reportedError(output);
    if (error.isEmpty())
        error = translated("The service program failed (exit code %1).").arg(child.exitCode());
    return false;
}

void AutoLogonManager::deleteStoredLogin() const
{
    // Missing values are no failure.
    const kiv::platform::Registry store;
    for (const char* name : {"LoginUser", "LoginPassword", "LoginDomain"})
        store.deleteValue("Software\\Dorvane\\Kiv", name);
}

bool AutoLogonManager::setAutoLogon(QString& error)
{
    const QString user = currentUser();
    if (user.isEmpty()) {
        error = translated("The name of the current user cannot be read.");
        return false;
    }
    if (!runServiceProgram({QStringLiteral("-install"), QLatin1String(kServiceName), user}, error))
        return false;
    if (!isAutoLogonSet()) {
        error = translated("The service program did not store the login.");
        QString ignored;
        runServiceProgram({QStringLiteral("-uninstall"), QLatin1String(kServiceName)}, ignored);
        return false;
    }
    if (!ServiceControl::managerRunning()) {
        // The unit is written; without a service manager nothing can start it now.
        logWarn(L"[AutoLogonManager::setAutoLogon] no service manager here: %s installed, not started", kServiceName);
        return true;
    }
    if (ServiceControl(kServiceName).start())
        return true;
    // A service that does not start is no set-up: take it back whole.
    error = translated("The service %1 could not be started.").arg(QLatin1String(kServiceName));
    QString ignored;
    runServiceProgram({QStringLiteral("-uninstall"), QLatin1String(kServiceName)}, ignored);
    deleteStoredLogin();
    return false;
}

bool AutoLogonManager::removeAutoLogon(QString& error)
{
    if (ServiceControl::managerRunning() && !ServiceControl(kServiceName).stop())
        logWarn(L"[AutoLogonManager::removeAutoLogon] %s could not be stopped", kServiceName);
    if (!runServiceProgram({QStringLiteral("-uninstall"), QLatin1String(kServiceName)}, error))
        return false;
    deleteStoredLogin();
    return true;
}
