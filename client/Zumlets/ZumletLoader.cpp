/*
 * Finds the widgets in the subfolders of a folder and returns those that load and open, keyed by
 * id. For each subfolder the descriptor zumlet.xml is read and checked, and a driver is made from
 * it, then loaded and opened. A widget that fails at any step is logged or passed over without
 * stopping the others. The id and the code file path are checked before a driver exists, so no
 * code from a rejected folder is run.
 */
#include "kiv/zumlet/ZumletLoader.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <QDomDocument>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace kiv::zumlet {

namespace {

std::wstring wide(const QString& text) { return text.toStdWString(); }

// realpath() resolves links and needs an existing file, so an empty result means that the path
// could not be resolved.
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

/// The widget's code file joined to its folder, only when the file names a
/// place inside the folder: no absolute path, no "..", no link leading out.
bool codeFileInside(const std::string& folder, const std::string& file, std::string& joined)
{
    if (file.empty() || file[0] == '/')
        return false;
    // Each pass looks at one part between slashes; without a further slash, min() turns npos into
    // the end of the text. "a/../b" is refused at its second part, while "a..b" is a plain name
    // and passes.
    for (std::size_t start = 0; start <= file.size();) {
        const std::size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    joined = folder + "/" + file;
    const std::string root = canonical(folder);
    // A plug-in is looked for with ".so" appended; a script by its own name.
    const bool script = file.size() >= 4 && file.compare(file.size() - 4, 4, ".lua") == 0;
    // The comparison needs the path of the file that is really opened, so ".so" is added here for
    // plug-ins, although joined is handed back without it.
    const std::string target = canonical(script ? joined : joined + ".so");
    if (root.empty())
        return false;
    // A file not there yet passes: its loader reports it.
    return target.empty() || target.compare(0, root.size() + 1, root + "/") == 0;
}

} // namespace

std::string zumletFolder()
{
    std::string program = platform::executablePath();
    const auto slash = program.rfind('/');
    // For a program at "/opt/kiv/client" this leaves "/opt/kiv", and the result is
    // "/opt/kiv/Zumlets".
    program.erase(slash == std::string::npos ? 0 : slash);
    return program + "/Zumlets";
}

// Returns null for a folder without an acceptable descriptor. The driver returned has neither
// loaded nor opened its widget yet.
std::shared_ptr<ZumletDriver> loadZumletDescriptor(const std::string& folder)
{
    const std::string path = folder + "/zumlet.xml";
    QFile file(QString::fromStdString(path));
    QDomDocument document;
    QString error;
    if (!file.open(QIODevice::ReadOnly)) {
        logDebug(L"Zumlet folder %ls: no readable zumlet.xml", platform::fileNameToWide(folder).c_str());
        return nullptr;
    }
    if (!document.setContent(&file, &error)) {
        logWarn(L"Zumlet folder %ls: zumlet.xml is not XML: %ls", platform::fileNameToWide(folder).c_str(),
                wide(error).c_str());
        return nullptr;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("zumlet")) {
        logWarn(L"Zumlet folder %ls: zumlet.xml has the root %ls", platform::fileNameToWide(folder).c_str(),
                wide(root.tagName()).c_str());
        return nullptr;
    }
    const QString id = root.attribute(QStringLiteral("id"));
    // The id names the widget's settings file.
    if (!SettingsManager::isValidZumletId(id.toStdString())) {
        logWarn(L"Zumlet folder %ls: skipped, the id \"%ls\" is not 1 to 64 of A-Z a-z 0-9 . _ - (no leading .)",
                platform::fileNameToWide(folder).c_str(), wide(id).c_str());
        return nullptr;
    }
    const std::string code = root.attribute(QStringLiteral("file")).toStdString();
    std::string joined;
    if (!codeFileInside(folder, code, joined)) {
        logWarn(L"Zumlet %ls: skipped, its file \"%ls\" leads outside %ls", wide(id).c_str(),
                platform::utf8ToWide(code).c_str(), platform::fileNameToWide(folder).c_str());
        return nullptr;
    }
    // joined still lacks ".so" for a plug-in, as ZumletDriver::load() expects. The last argument
    // is the whole descriptor, written out again as text.
    return std::make_shared<ZumletDriver>(wide(id), wide(root.attribute(QStringLiteral("name"))),
                                          platform::fileNameToWide(joined),
                                          wide(root.attribute(QStringLiteral("settingsUrl"))),
                                          wide(root.attribute(QStringLiteral("apiVersion"))),
                                          wide(document.toString(1)));
}

ZumletMap loadZumletsFrom(const std::string& folder)
{
    ZumletMap zumlets;
    std::vector<CFileTools*> items;
    CFileTools::listFolder(CFileTools(platform::fileNameToWide(folder)), items, false, true, false, false, {},
                           false);
    std::vector<std::string> folders;
    // The listed items belong to this function, so each is deleted once its path has been copied.
    for (CFileTools* item : items) {
        folders.push_back(platform::wideToFileName(item->getPath()));
        delete item;
    }
    // Sorting makes the result independent of the order in which the folder is listed. This
    // matters when two widgets share an id.
    std::sort(folders.begin(), folders.end());
    for (const auto& widgetFolder : folders) {
        auto driver = loadZumletDescriptor(widgetFolder);
        // A driver that is not kept is destroyed at the end of its pass, which also releases its
        // module.
        if (!driver || !driver->load())
            continue;
        logDebug(L"Loaded Zumlet %ls", driver->id().c_str());
        if (!driver->open()) {
            logDebug(L"Failed to open %ls", driver->id().c_str());
            continue;
        }
        // A later folder replaces an earlier one with the same id: if "a" and "b" both hold the id
        // "clock", the driver from "b" stays.
        zumlets[driver->idUtf8()] = driver;
    }
    return zumlets;
}

ZumletMap loadZumlets() { return loadZumletsFrom(zumletFolder()); }

} // namespace kiv::zumlet
