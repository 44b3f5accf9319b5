#pragma once
// The object behind every editor of a user's media sources: one list of root
// folders, each with its four media types, shown both as a plain list
// ("Simple") and as the editable table ("Advanced"); it loads the list from
// the media library or from the default folders, tells whether the user
// changed anything and writes only the difference back.

#include "kiv/controlpanel/AreTable.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class IndexingWidget;
class KivManager;
class MediaManager;
class QAbstractButton;
class QListWidget;
class QWidget;

/// Whether a folder is indexed (1) or not (0) per type; in a comparison the
/// difference new minus old (-1 removed, +1 added).
struct MediaTypeFlags {
    int video{0};
    int audio{0};
    int photo{0};
    int document{0};
};

class MediaSourcesController : public QObject {
    Q_OBJECT
public:
    /// The folder chooser: (parent, caption, start folder) -> chosen folder,
    /// empty when cancelled.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    using Configuration = QHash<QString, MediaTypeFlags>;

    /// login and api are not owned; the widgets belong to the page's form
    /// (add-network-folder button and iTunes box may be null).
    MediaSourcesController(const std::wstring* login, MediaManager* api, KivManager* manager, IndexingWidget* indexing,
                           AreTable* table, QListWidget* simpleList, QAbstractButton* simpleAdd, QAbstractButton* simpleRemove,
                           QAbstractButton* iTunes, QAbstractButton* addNetwork, QWidget* parent);

    /// The iTunes state, then the user's root folders, from the library.
    void getCurrentIndexingSources();
    /// The user's root folders from the library; they become the baseline.
    void getCurrentRootFolders();
    /// The default folders of the four types, a folder listed for several
    /// types as one row; the baseline becomes empty, so all of them are new.
    void setupDefaultFolders();
    /// Writes the iTunes state and the folder changes to the library; after
    /// any refused change the baseline is reloaded from the library.
    void commitChanges();
    /// Whether the edited state differs from the baseline.
    bool hasChanges() const;

    /// Replaces the platform's folder chooser (an empty one restores it).
    static void setFolderChooser(FolderChooser chooser);
    /// Where network folders are chosen from: the desktop's mounts of network
    /// shares, else /media, else /mnt.
    static QString networkStartFolder();

    /// The media type names, in the order every loop and request uses.
    static const std::vector<std::wstring>& mediaTypes();

signals:
    /// The user added or removed a folder, or flipped a folder's type.
    void edited();

public slots:
    void addNewSource(QString originalPath);
    void addNewSource();
    void addNetworkSource();
    void removeSource(AreTableItem areTableItem, int row);
    void removeSource();
    void updateAdvTabSelectionAndSplRemoveButtonStates(int row);
    void updateSplTabSelectionState(int row);
    /// Nothing connects to it; it stays a slot of the meta-object, in its
    /// place, as reached by name.
    void setFoldersEnable(bool enable);

protected:
    // Only the setup wizard's build reads these two.
    KivManager* m_manager{nullptr};
    IndexingWidget* m_indexingWidget{nullptr};

private:
    void addNewItem(const QString& path, int video, int audio, int photo, int document);
    void getRootFoldersForType(const std::wstring& mediaType);
    /// The rows as a configuration; a later row of the same path wins.
    Configuration currentConfiguration() const;
    /// Sends the difference to the baseline; false when a change was refused.
    bool commitRootFolders(Configuration configuration);
    void removeSourceAt(int row);
    void clearViews();
    bool iTunesBoxUsable() const;

    QWidget* m_parentWidget{nullptr};
    const std::wstring* m_login{nullptr};
    MediaManager* m_api{nullptr};
    AreTable* m_table{nullptr};
    QListWidget* m_simpleList{nullptr};
    QAbstractButton* m_simpleAdd{nullptr};
    QAbstractButton* m_simpleRemove{nullptr};
    QAbstractButton* m_addNetwork{nullptr};
    QAbstractButton* m_iTunes{nullptr};
    bool m_iTunesEnabled{true};
    Configuration m_storedRootFolders;
    QStringList m_sourcePaths;
};
