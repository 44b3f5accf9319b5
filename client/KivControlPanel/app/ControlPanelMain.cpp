#include "kiv/controlpanel/app/ControlPanelMain.h"

#include "kiv/controlpanel/app/ControlPanel.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/instance/KivSingleApplication.h"
#include "kiv/platform/Registry.h"

#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;

} // namespace

int controlPanelMain(int argc, char** argv)
{
    auto log = std::make_shared<CBBLog>(L"KivControlPanel.log", false, kLogSizeLimit);
    setModuleLogger(log);
    if (!settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    // Without a display (a script, a test) Qt still needs a platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int result = -1;
    {
        KivSingleApplication application(argc, argv, QStringLiteral("KivControlPanel"));
        std::wstring lang;
        CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"lang", lang);
        // Unset is the default language, and the program's own texts are
        // English: only another language needs translation files.
        const QString language = lang.empty() ? QStringLiteral("en_US") : QString::fromStdWString(lang);
        const bool english = language == QLatin1String("en") || language.startsWith(QLatin1String("en_"));
        const QString qtFolder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
        logDebug(L"[main] libLocation: %ls", qtFolder.toStdWString().c_str());
        QTranslator qtTranslator;
        QTranslator kivTranslator;
        if (english) {
            logDebug(L"[main] %ls: no translation to load", language.toStdWString().c_str());
        } else {
            if (!qtTranslator.load(QStringLiteral("qt_") + language, qtFolder))
                logError(L"[main] cannot load qt language file");
            application.installTranslator(&qtTranslator);
            // The product's own translations lie in the installation, not in Qt's folder.
            if (!kivTranslator.load(QStringLiteral("Kiv_") + language, QString::fromStdWString(LanguageManager::translationsFolder())))
                logError(L"[main] cannot load Kiv language file");
            application.installTranslator(&kivTranslator);
        }

        ControlPanel panel(&application);
        result = panel.start(argc, argv);
        if (result >= 0)
            result = panel.run();
    }
    setModuleLogger(nullptr);
    return result;
}
