#include "kiv/setupwizard/app/SetupWizardMain.h"

#include "kiv/setupwizard/app/ApplicationMessageHandler.h"
#include "kiv/setupwizard/app/SetupWizardCommandLine.h"
#include "kiv/setupwizard/app/SetupWizardController.h"

#include "kiv/setupwizard/LanguageWizard.h"

#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/instance/KivSingleApplication.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Registry.h"

#include "SignalQuitter.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <string>

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;
constexpr int kMessageTimeoutMs = 5000;

/// The compiled-in style sheet of that name, or empty.
QString loadStyleSheet(const QString& name)
{
    QFile file(QStringLiteral(":/qss/") + name.toLower() + QStringLiteral(".qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

/// Both translators of the stored language, installed whether or not a file
/// loaded (a missing one translates nothing).
void installTranslators(QApplication& app, QTranslator& qtTranslator, QTranslator& kivTranslator)
{
    std::wstring stored;
    CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"lang", stored);
    const QString lang = QString::fromStdWString(stored);
    const QString qtLocation = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    logDebug(L"[main] libLocation : %ls", qtLocation.toStdWString().c_str());
    if (qtTranslator.load(QStringLiteral("qt_") + lang, qtLocation))
        logDebug(L"[main] locale qt_%ls loaded", stored.c_str());
    else
        logDebug(L"[main] locale qt_%ls not loaded", stored.c_str());
    // The product's own translations are installed with the product.
    const QString kivLocation = QString::fromStdWString(LanguageManager::translationsFolder());
    if (kivTranslator.load(QStringLiteral("Kiv_") + lang, kivLocation))
        logDebug(L"[main] locale Kiv_%ls loaded", stored.c_str());
    else
        logDebug(L"[main] locale Kiv_%ls not loaded at %ls", stored.c_str(), kivLocation.toStdWString().c_str());
    app.installTranslator(&qtTranslator);
    app.installTranslator(&kivTranslator);
}

int run(int argc, char** argv)
{
    KivSingleApplication app(argc, argv, QStringLiteral("KivSetupWizard"));
    ApplicationMessageHandler messages;
    QObject::connect(&app, &KivSingleApplication::messageReceived, &messages, &ApplicationMessageHandler::processMessage);

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    if (app.isRunning()) {
        if (arguments.size() == 1 && arguments[0].compare(QLatin1String("-pemko"), Qt::CaseInsensitive) == 0) {
            logDebug(L"A pemko has been plugged");
            app.sendMessage(QStringLiteral("PEMKO_PLUGGED"), kMessageTimeoutMs);
        } else {
            logDebug(L"Cannot start SetupWizard: another instance of SetupWizard is already running");
            app.sendMessage(QStringLiteral("ACTIVATE"), kMessageTimeoutMs);
        }
        return 0;
    }

    // A first run on a fresh store: the auto start and the system it starts need it.
    RegistryInterface().recordInstallationWhenMissing();
    const SetupWizardCommandLine line = SetupWizardCommandLine::parse(arguments);
    if (line.mode == SetupWizardCommandLine::Mode::Invalid) {
        logInfo(L"%ls", line.error.toStdWString().c_str());
        return 0;
    }
    const bool wholeWizard = line.mode == SetupWizardCommandLine::Mode::WholeSetup;
    if (wholeWizard)
        logInfo(L"Starting the whole wizard");
    else if (line.tunerType.isEmpty())
        logInfo(L"starting tv wizard, [login = %ls]", line.login.toStdWString().c_str());
    else
        logInfo(L"starting tv wizard for a specified tuner, [login = %ls], [tuner type = %ls]", line.login.toStdWString().c_str(),
                line.tunerType.toStdWString().c_str());

    // The wizard runs its windows in loops of their own: quitting the
    // application ends every one of them, and each later one returns at once.
    // A wizard held in a long wait (for the bus, say) is ended 5 s after.
    SignalQuitter quitter(
        [](int signal) {
            logInfo(L"[main] signal %d received, ending the wizard", signal);
            QCoreApplication::exit(0);
        },
        5);

    // The wizard's resources hold no style sheet: nothing is styled by it.
    app.setStyleSheet(loadStyleSheet(QStringLiteral("wizard")));

    // Back on the account page leads to the language page again, and from
    // there to a new account wizard in the language chosen.
    for (;;) {
        if (wholeWizard) {
            auto languageWizard = std::make_unique<LanguageWizard>();
            logDebug(L"[main] setting new Language Wizard as activation window");
            messages.setActivationWindow(languageWizard.get());
            languageWizard->activateWindow();
            logInfo(L"[main] starting Language Wizard.");
            if (languageWizard->exec() == QDialog::Rejected) {
                logInfo(L"[main] Language Wizard canceled, returning.");
                return 0;
            }
            logInfo(L"[main] Language Wizard finished.");
            logDebug(L"[main] unsetting Language Wizard as activation window");
            messages.setActivationWindow(nullptr);
        }

        // After the language wizard, so that the choice applies to every later wizard.
        QTranslator qtTranslator;
        QTranslator kivTranslator;
        installTranslators(app, qtTranslator, kivTranslator);

        bool back = false;
        {
            SetupWizardController controller(wholeWizard, true, line.tunerType.toStdWString(), false,
                                             line.login.toStdWString(), &messages);
            logInfo(L"Setup Wizard main: calling WizardController::init");
            if (!controller.init())
                logInfo(L"Setup Wizard main: no wizard started");
            back = controller.wentBackToLanguage();
            logInfo(L"Setup Wizard main: returning");
        }
        app.removeTranslator(&kivTranslator);
        app.removeTranslator(&qtTranslator);
        if (!back)
            return 0;
        logInfo(L"[main] back to the Language Wizard.");
    }
}

} // namespace

int setupWizardMain(int argc, char** argv)
{
    auto log = std::make_shared<CBBLog>(L"KivSetupWizard.log", false, kLogSizeLimit);
    setModuleLogger(log);
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    CFileTools::tightenPrivateModes();
    try {
        run(argc, argv);
    } catch (const std::exception& e) {
        // The exit code stays 0 whatever happened; the log says what.
        logError(L"Setup Wizard main: unexpected error: %s", e.what());
    }
    return 0;
}
