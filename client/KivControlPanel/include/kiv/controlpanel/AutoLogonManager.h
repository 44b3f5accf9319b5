#pragma once
// Running the system while nobody is logged in: the installation's service
// program writes (or removes) a system service that starts the launcher as
// the user running the control panel, and the service is then started (or
// stopped) through the service manager. A user service needs no password, so
// none is asked for, passed or stored, and no system policy is touched.
// Whether it is on is read from the stored login each time it is asked.

#include <QString>
#include <QStringList>

class AutoLogonManager {
public:
    /// The service's name, for the service program and the service manager.
    static constexpr const char* kServiceName = "KivMediaService";
    /// How long the service program may run before it is ended and counts as failed.
    static constexpr int kProgramLimitMs = 60000;

    /// The process-wide manager, created on first use.
    static AutoLogonManager* instance();

    /// The name of the user running this program, the only account the
    /// service runs as; empty when it cannot be read.
    static QString currentUser();
    /// True when the stored login "LoginUser" is there and not empty.
    bool isAutoLogonSet() const;
    /// Installs the service for the current user and starts it. On failure
    /// error receives the reason and nothing stays installed.
    bool setAutoLogon(QString& error);
    /// Stops and removes the service, then deletes the stored login. False
    /// with the reason when the service program failed; the login then stays,
    /// since the service does too.
    bool removeAutoLogon(QString& error);

private:
    /// Runs the service program of the bin folder with arguments and waits
    /// for its end; true on exit 0, else error receives what it reported.
    bool runServiceProgram(const QStringList& arguments, QString& error) const;
    void deleteStoredLogin() const;
};
