#include "kiv/controlpanel/MediaSourcesController.h"

#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QTableWidget>

#include <algorithm>

namespace {

MediaSourcesController::FolderChooser& folderChooser()
{
    static MediaSourcesController::FolderChooser chooser;
    return chooser;
}

QString chooseFolder(QWidget* parent, const QString& caption, const QString& start)
{
    if (folderChooser())
        return folderChooser()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

int flagOf(const MediaTypeFlags& flags, size_t type)
{
    const int values[] = {flags.video, flags.audio, flags.photo, flags.document};
    return values[type];
}

void setFlag(MediaTypeFlags& flags, size_t type, int value)
{
    int* fields[] = {&flags.video, &flags.audio, &flags.photo, &flags.document};
    *fields[type] = value;
}

/// The type names whose value in flags equals wanted, in type order.
std::vector<std::wstring> typesWith(const MediaTypeFlags& flags, int wanted)
{
    std::vector<std::wstring> types;
    for (size_t type = 0; type < MediaSourcesController::mediaTypes().size(); ++type)
        if (flagOf(flags, type) == wanted)
            types.push_back(MediaSourcesController::mediaTypes()[type]);
    return types;
}

MediaTypeFlags difference(const MediaTypeFlags& now, const MediaTypeFlags& before)
{
    return {now.video - before.video, now.audio - before.audio, now.photo - before.photo, now.document - before.document};
}

bool sameFlags(const MediaTypeFlags& a, const MediaTypeFlags& b)
{
    return a.video == b.video && a.audio == b.audio && a.photo == b.photo && a.document == b.document;
}

void logTypes(const wchar_t* format, const std::vector<std::wstring>& types, const QString& path)
{
    for (const std::wstring& type : types)
        logDebug(format, type.c_str(), path.toStdWString().c_str());
}

} // namespace

const std::vector<std::wstring>& MediaSourcesController::mediaTypes()
{
    static const std::vector<std::wstring> names{L"video", L"audio", L"photo", L"document"};
    return names;
}

MediaSourcesController::MediaSourcesController(const std::wstring* login, MediaManager* api, KivManager* manager,
                                               IndexingWidget* indexing, AreTable* table, QListWidget* simpleList,
                                               QAbstractButton* simpleAdd, QAbstractButton* simpleRemove,
                                               QAbstractButton* iTunes, QAbstractButton* addNetwork, QWidget* parent)
    : QObject(parent), m_manager(manager), m_indexingWidget(indexing), m_parentWidget(parent), m_login(login), m_api(api),
      m_table(table), m_simpleList(simpleList), m_simpleAdd(simpleAdd), m_simpleRemove(simpleRemove),
      m_addNetwork(addNetwork), m_iTunes(iTunes)
{
    m_simpleList->setSpacing(1);
    m_simpleRemove->setEnabled(false);
    connect(m_table, &AreTable::addClicked, this, qOverload<>(&MediaSourcesController::addNewSource));
    connect(m_simpleAdd, &QAbstractButton::clicked, this, qOverload<>(&MediaSourcesController::addNewSource));
    connect(m_table, &AreTable::removeClicked, this, qOverload<AreTableItem, int>(&MediaSourcesController::removeSource));
    connect(m_simpleRemove, &QAbstractButton::clicked, this, qOverload<>(&MediaSourcesController::removeSource));
    connect(m_simpleList, &QListWidget::currentRowChanged, this,
            &MediaSourcesController::updateAdvTabSelectionAndSplRemoveButtonStates);
    connect(m_table, &AreTable::rowChanged, this, &MediaSourcesController::updateSplTabSelectionState);
    if (m_addNetwork)
        connect(m_addNetwork, &QAbstractButton::clicked, this, &MediaSourcesController::addNetworkSource);
}

void MediaSourcesController::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

QString MediaSourcesController::networkStartFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/gvfs")).isDir())
        return runtime + QStringLiteral("/gvfs");
    if (QFileInfo(QStringLiteral("/media")).isDir())
        return QStringLiteral("/media");
    return QStringLiteral("/mnt");
}

bool MediaSourcesController::iTunesBoxUsable() const
{
    return m_iTunes && m_iTunes->isEnabled();
}

void MediaSourcesController::clearViews()
{
    m_storedRootFolders.clear();
    m_sourcePaths.clear();
    m_table->clear();
    m_simpleList->clear();
}

void MediaSourcesController::addNewItem(const QString& path, int video, int audio, int photo, int document)
{
    m_sourcePaths.append(path);
    auto* filters = new MediaSourcesFiltersWidget(video, audio, photo, document);
    // The bar itself tells nothing; a click on one of its toggles is an edit.
    for (QAbstractButton* toggle : filters->findChildren<QAbstractButton*>())
        connect(toggle, &QAbstractButton::clicked, this, &MediaSourcesController::edited);
    m_table->addRow(path, filters, QFont(), nullptr);
    const int row = m_table->rowCount() - 1;
    if (QTableWidgetItem* item = m_table->table()->item(row, 0)) {
        item->setToolTip(path);
        m_table->table()->scrollToItem(item);
    }
    auto* item = new QListWidgetItem(path, m_simpleList);
    item->setToolTip(path);
    m_simpleList->scrollToItem(item);
}

void MediaSourcesController::getCurrentIndexingSources()
{
    if (iTunesBoxUsable()) {
        try {
            m_iTunesEnabled = m_api->isITunesIndexingEnabled(*m_login);
            m_iTunes->setChecked(m_iTunesEnabled);
        } catch (const KivAPIException&) {
            logInfo(L"[MediaSourcesController::getCurrentIndexingSources] cannot retrieve iTunes/iPhoto status. Maybe Kiv is "
                    L"not started?");
        }
    }
    getCurrentRootFolders();
}

void MediaSourcesController::getCurrentRootFolders()
{
    clearViews();
    for (const std::wstring& type : mediaTypes())
        getRootFoldersForType(type);
    for (auto entry = m_storedRootFolders.cbegin(); entry != m_storedRootFolders.cend(); ++entry)
        addNewItem(entry.key(), entry->video, entry->audio, entry->photo, entry->document);
}

void MediaSourcesController::getRootFoldersForType(const std::wstring& mediaType)
{
    const size_t type = std::find(mediaTypes().begin(), mediaTypes().end(), mediaType) - mediaTypes().begin();
    try {
        for (const std::wstring& folder : m_api->getRootFolders(*m_login, mediaType))
            setFlag(m_storedRootFolders[QString::fromStdWString(folder)], type, 1);
    } catch (const KivAPIException& e) {
        logError(L"[MediaSourcesController::getRootFoldersForType] an error occurred while getting root folders for mediaType: "
                 L"%ls, exception message: %ls",
                 mediaType.c_str(), e.getMessage());
    }
}

void MediaSourcesController::setupDefaultFolders()
{
    clearViews();
    // A folder that is the default of several types is one row with all of
    // them: two rows of one path would leave only the later one's type when
    // the rows are read back.
    QStringList order;
    Configuration merged;
    for (size_t type = 0; type < mediaTypes().size(); ++type) {
        try {
            for (const std::wstring& folder : m_api->getDefaultFolders(mediaTypes()[type])) {
                const QString path = QString::fromStdWString(folder);
                if (!merged.contains(path))
                    order.append(path);
                setFlag(merged[path], type, 1);
            }
        } catch (const KivAPIInvalidParameterException& e) {
            logError(L"[MediaSourcesController::setupDefaultFoldersForType] an error occurred while getting default folders for "
                     L"mediaType: %ls, exception message: %ls",
                     mediaTypes()[type].c_str(), e.getMessage());
        }
    }
    for (const QString& path : order) {
        const MediaTypeFlags& flags = merged[path];
        addNewItem(path, flags.video, flags.audio, flags.photo, flags.document);
    }
}

void MediaSourcesController::addNewSource(QString originalPath)
{
    // Paths stay as the system writes them and are compared exactly.
    const QString path = chooseFolder(m_parentWidget, tr("Browse for folder"), originalPath);
    if (path.isEmpty())
        return;
    if (m_sourcePaths.contains(path)) {
        QMessageBox box(QMessageBox::Information, tr("Already existing Path"), tr("Path: ") + path + tr(" already exists"),
                        QMessageBox::Ok, m_parentWidget);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    addNewItem(path, 1, 1, 1, 1);
    emit edited();
}

void MediaSourcesController::addNewSource()
{
    addNewSource(QDir::homePath());
}

void MediaSourcesController::addNetworkSource()
{
    addNewSource(networkStartFolder());
}

void MediaSourcesController::removeSource(AreTableItem areTableItem, int row)
{
    if (!areTableItem.item)
        return;
    QMessageBox box(QMessageBox::Warning, tr("Deletion Confirmation"),
                    tr("Are you sure you want to delete ") + areTableItem.item->text() + tr(" from the list?"),
                    QMessageBox::Yes | QMessageBox::Cancel, m_parentWidget);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(static_cast<QPushButton*>(nullptr));
    if (box.exec() == QMessageBox::Yes)
        removeSourceAt(row);
}

void MediaSourcesController::removeSource()
{
    QListWidgetItem* current = m_simpleList->currentItem();
    if (!current)
        return;
    const int row = m_simpleList->row(current);
    removeSource(m_table->itemAt(row), row);
}

void MediaSourcesController::removeSourceAt(int row)
{
    m_table->removeRow(row);
    delete m_simpleList->takeItem(row);
    if (row >= 0 && row < m_sourcePaths.size())
        m_sourcePaths.removeAt(row);
    emit edited();
}

void MediaSourcesController::updateAdvTabSelectionAndSplRemoveButtonStates(int row)
{
    if (row == -1) {
        m_simpleRemove->setEnabled(false);
        return;
    }
    m_simpleRemove->setEnabled(true);
    m_table->selectRow(row);
}

void MediaSourcesController::updateSplTabSelectionState(int row)
{
    m_simpleList->setCurrentRow(row);
}

void MediaSourcesController::setFoldersEnable(bool enable)
{
    m_table->setButtonsEnabled(enable, enable, enable);
    m_table->setTableEnabled(enable);
}

MediaSourcesController::Configuration MediaSourcesController::currentConfiguration() const
{
    Configuration configuration;
    for (int row = 0; row < m_sourcePaths.size() && row < m_table->rowCount(); ++row) {
        const auto* filters = dynamic_cast<const MediaSourcesFiltersWidget*>(m_table->itemAt(row).cellWidget);
        if (!filters)
            continue;
        configuration[m_sourcePaths[row]] = {filters->isVideoChecked(), filters->isAudioChecked(), filters->isPhotoChecked(),
                                             filters->isDocumentChecked()};
    }
    return configuration;
}

bool MediaSourcesController::hasChanges() const
{
    if (iTunesBoxUsable() && m_iTunes->isChecked() != m_iTunesEnabled)
        return true;
    const Configuration current = currentConfiguration();
    if (current.size() != m_storedRootFolders.size())
        return true;
    for (auto entry = m_storedRootFolders.cbegin(); entry != m_storedRootFolders.cend(); ++entry) {
        auto now = current.find(entry.key());
        if (now == current.end() || !sameFlags(*now, *entry))
            return true;
    }
    return false;
}

void MediaSourcesController::commitChanges()
{
    const bool iTunes = m_iTunes && m_iTunes->isChecked();
    logDebug(L"[MediaSourcesController::commitChanges] commiting iTunes value, iTunes: %ls", iTunes ? L"true" : L"false");
    try {
        m_api->enableITunesIndexing(*m_login, iTunes);
        m_iTunesEnabled = iTunes;
        logDebug(L"[MediaSourcesController::commitChanges] commited iTunes value successfully, iTunes: %ls",
                 iTunes ? L"true" : L"false");
    } catch (const KivAPIException& e) {
        logError(L"[MediaSourcesController::commitChanges] error occurred while setting media sources iTunes : %ls", e.getMessage());
    }
    logDebug(L"[MediaSourcesController::commitChanges] commiting root folders");
    // After a refused change the page must show what the library holds, or
    // the refused edit would count as done and never be tried again.
    if (!commitRootFolders(currentConfiguration()))
        getCurrentRootFolders();
}

bool MediaSourcesController::commitRootFolders(Configuration configuration)
{
    logDebug(L"[MediaSourcesController::commitRootFolders] commiting root folders modifications");
    bool allDone = true;
    const std::wstring& login = *m_login;
    // Runs one request; a folder already covered by the library is no failure.
    auto send = [&](bool add, const QString& path, const std::vector<std::wstring>& types, const wchar_t* invalidFormat,
                    const wchar_t* otherFormat, const wchar_t* doneFormat) {
        const std::vector<std::wstring> folders{path.toStdWString()};
        try {
            if (add)
                m_api->addRootFolders(login, folders, types);
            else
                m_api->removeRootFolders(login, folders, types);
            if (doneFormat)
                logTypes(doneFormat, types, path);
            return true;
        } catch (const KivAPIException& e) {
            if (add && (dynamic_cast<const KivAPIAlreadyExistingException*>(&e) ||
                        dynamic_cast<const KivAPIParentAlreadyExistingException*>(&e)))
                return true;
            const bool invalid = dynamic_cast<const KivAPIInvalidParameterException*>(&e) != nullptr;
            logError(invalid ? invalidFormat : otherFormat, folders[0].c_str(), e.getMessage());
            allDone = false;
            return false;
        }
    };
    for (auto entry = m_storedRootFolders.cbegin(); entry != m_storedRootFolders.cend(); ++entry) {
        const QString& path = entry.key();
        auto now = configuration.constFind(path);
        if (now == configuration.cend()) {
            if (send(false, path, mediaTypes(),
                 L"[MediaSourcesController::commitRootFolders] error occurred while totally removing root folder: %ls, invalid "
                 L"parameter, exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] error occurred while totally removing root folder: %ls, exception "
                 L"message: %ls",
                     nullptr))
                logDebug(L"[MediaSourcesController::commitRootFolders] removed all Media Types for root folder: %ls",
                         path.toStdWString().c_str());
            continue;
        }
        const MediaTypeFlags change = difference(*now, *entry);
        const std::vector<std::wstring> removed = typesWith(change, -1);
        if (!removed.empty())
            send(false, path, removed,
                 L"[MediaSourcesController::commitRootFolders] error occurred while removing media types for root folder: %ls, "
                 L"invalid parameter, exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] error occurred while removing media types for root folder: %ls, "
                 L"exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] removed Media Type: %ls for root folder: %ls");
        const std::vector<std::wstring> added = typesWith(change, 1);
        if (!added.empty())
            send(true, path, added,
                 L"[MediaSourcesController::commitRootFolders] error occurred while adding media types for root folder: %ls, "
                 L"invalid parameter, exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] error occurred while adding root folder: %ls, exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] added Media Type: %ls for root folder: %ls");
    }
    for (auto entry = configuration.cbegin(); entry != configuration.cend(); ++entry) {
        if (m_storedRootFolders.contains(entry.key()))
            continue;
        const std::vector<std::wstring> types = typesWith(*entry, 1);
        if (!types.empty())
            send(true, entry.key(), types,
                 L"[MediaSourcesController::commitRootFolders] error occurred while adding new root folder: %ls, invalid "
                 L"parameter, exception message: %ls",
                 L"[MediaSourcesController::commitRootFolders] error occurred while adding new root folder: %ls, exception "
                 L"message: %ls",
                 L"[MediaSourcesController::commitRootFolders] added Media Type: %ls for new root folder: %ls");
    }
    m_storedRootFolders = std::move(configuration);
    return allDone;
}
