/*
 * Turns each launcher operation into one text line, appended by record() to a list that calls()
 * and count() read back, so a test can compare exact sequences. The list and the status share one
 * mutex, because bus threads and the test's own thread both come here. Operations with a result
 * answer a fixed or preset value, and getStatus() leaves no line. serve() sends a request straight
 * to the satellite's handler on the caller's thread, which ends in these same overrides.
 */
#include "FakeLauncher.h"

#include "kiv/platform/Text.h"

namespace {

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

} // namespace

FakeLauncher::~FakeLauncher()
{
    // Must happen here, while the list, the mutex and these overrides still exist for a request
    // that is being handled.
    Disconnect();
}

void FakeLauncher::setStatus(int status, const std::wstring& login)
{
    {
        // Released before record(), which locks the same non-recursive mutex; holding it on would
        // deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_status = status;
    }
    // An empty login leaves a trailing blank, so the tests expect "setStatus 8 ".
    record("setStatus " + std::to_string(status) + " " + narrow(login));
}

void FakeLauncher::recordingStarted(const std::wstring& identifier, const std::wstring& name)
{
    setCurrentRecording(identifier);
    record("recordingStarted " + narrow(identifier) + " " + narrow(name));
}

void FakeLauncher::recordingStopped(const std::wstring& name) { record("recordingStopped " + narrow(name)); }

int FakeLauncher::getStatus()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_status;
}

void FakeLauncher::onRestartKiv() { record("onRestartKiv"); }

bool FakeLauncher::updateAvailable(const std::wstring& first, const std::wstring& second)
{
    record("updateAvailable " + narrow(first) + " " + narrow(second));
    return false;
}

bool FakeLauncher::doRemoteUpdate()
{
    record("doRemoteUpdate");
    return true;
}

void FakeLauncher::shutdownKivInstance() { record("shutdownKivInstance"); }

void FakeLauncher::showBalloon(const std::wstring& title, const std::wstring& message)
{
    record("showBalloon " + narrow(title) + " " + narrow(message));
}

void FakeLauncher::startControlPanel(const std::wstring& arguments)
{
    record("startControlPanel " + narrow(arguments));
}

void FakeLauncher::openPortal() { record("openPortal"); }

void FakeLauncher::showAbout() { record("showAbout"); }

void FakeLauncher::cancelRecording() { record("cancelRecording"); }

bool FakeLauncher::isSetupRunning()
{
    record("isSetupRunning");
    return m_setupRunning;
}

void FakeLauncher::startIndexing() { record("startIndexing"); }

void FakeLauncher::requestLauncherRestart() { record("requestLauncherRestart"); }

int FakeLauncher::serve(const wchar_t* source, const wchar_t* service, const VARIANT& parameters, VARIANT* result)
{
    // Connect declares the services; without a bus they are declared here once.
    std::call_once(m_declared, [this] { DeclareServices(); });
    // A handler that leaves the code untouched therefore counts as success.
    int code = 0;
    OnServiceRequested(0, source, service, parameters, result, &code);
    return code;
}

std::vector<std::string> FakeLauncher::calls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

int FakeLauncher::count(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    // A line shorter than prefix does not match, and an empty prefix counts every line.
    for (const std::string& call : m_calls)
        n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

void FakeLauncher::record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(line);
}
