/*
 * Starts the reporter: crashReporterMain sets up the application, log and settings check, and
 * runCrashReporter turns the arguments into a dialog. A missing, invalid or empty dump ends the
 * run before the dialog is built. Those cases and a finished dialog all return 0; only an unusable
 * settings store gives another status.
 */
#include "CrashReporterMain.h"

#include "CrashReporterDialog.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>

#include <memory>

int crashReporterMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/icon_crashReporter.png")));

    auto logger = std::make_shared<CBBLog>(L"CrashReporter.log", false, 0x80000);
    setModuleLogger(logger);
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;

    // Read after QApplication is constructed, which takes Qt's own options out of argc and argv.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return runCrashReporter(arguments);
}

int runCrashReporter(const QStringList& arguments)
{
    const auto title = [] { return QCoreApplication::translate("CrashReporterDialog", "Kiv Crash Reporter"); };
    if (arguments.isEmpty() || arguments[0].isEmpty()) {
        QMessageBox::critical(nullptr, title(),
                              QCoreApplication::translate("CrashReporterDialog", "No dump file passed!"));
        return 0;
    }
    // Fields count by position, and absent ones stay empty. With only a dump and a module, args[4]
    // is empty and control is true; "-noKivRestart" works only as the fifth argument, so earlier
    // fields must be passed even when empty.
    QString args[5];
    for (int i = 0; i < 5 && i < arguments.size(); ++i)
        args[i] = arguments[i];
    const bool control = args[4] != QLatin1String("-noKivRestart");

    const CFileTools dump(CStdStr<wchar_t>(kiv::platform::fileNameToWide(QFile::encodeName(args[0]).toStdString())));
    if (!dump.exists()) {
        QMessageBox::critical(nullptr, title(),
                              QCoreApplication::translate("CrashReporterDialog", "Invalid dump file"));
        return 0;
    }
    // Ends without a message box, unlike the two checks above.
    if (dump.getFileSize() == 0) {
        logDebug(L"dump file is empty");
        return 0;
    }

    CrashReporterDialog dialog(args[0], args[1], args[2], args[3], control);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &dialog,
                     &CrashReporterDialog::aboutToQuit);
    dialog.setModal(true);
    dialog.show();
    dialog.activateWindow();
    dialog.exec();
    return 0;
}
