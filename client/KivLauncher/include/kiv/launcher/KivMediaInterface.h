#pragma once
// The client API's typed wrapper of the media library service: each
// operation sends one bus request to the satellite "KivMediaV2", waits for
// its answer (except stopIndexing), checks it and turns it into plain values.
// It keeps no state besides the satellite, so several threads may share one
// object. Every failure is a KivAPIException (see KivBusCall).

#include "kiv/launcher/ChannelInfo.h"
#include "kiv/launcher/UserAccount.h"

#include "kiv/contracts/SearchMedia.h"

#include "kiv/platform/OleAuto.h"

#include <list>
#include <string>
#include <vector>

class VekSatellite;

class KivMediaInterface {
public:
    /// Indexing states of getIndexingState.
    enum IndexingState { kPreIndexing = 0, kIndexing = 1, kProcessingVideo = 2, kCommit = 3, kDone = 4, kPreCaching = 5, kUnknown = 7 };

    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivMediaInterface(VekSatellite* satellite);

    /// Creates a media library account.
    void addUserAccount(const std::wstring& login, const std::wstring& password) const;
    /// Removes a media library account.
    void removeUserAccount(const std::wstring& login) const;
    /// Sets a new password for login.
    void changePassword(const std::wstring& login, const std::wstring& password) const;
    /// Every account with its login and stored password.
    std::list<UserAccount> listUserAccounts() const;

    /// Adds root folders for the media types; 420 when a parent is a root
    /// folder already, 409 for other refusals.
    void addRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                        const std::vector<std::wstring>& mediaTypes) const;
    /// Removes root folders for the media types.
    void removeRootFolders(const std::wstring& login, const std::vector<std::wstring>& folders,
                           const std::vector<std::wstring>& mediaTypes) const;
    /// Appends the root folders of login and mediaType to folders (nothing on failure).
    void getRootFolders(const std::wstring& login, const std::wstring& mediaType, std::vector<std::wstring>& folders) const;

    /// Starts a full indexing run; waits at most 30000 ms for the answer.
    void startIndexing() const;
    /// Asks for indexing to stop; returns once the request is handed to the bus.
    void stopIndexing() const;
    /// The indexing state (IndexingState), the counts and the item worked on.
    void getIndexingState(int& state, int& processed, int& total, std::wstring& currentItem) const;

    /// The upload folder setting of login for mediaType.
    std::wstring getUploadFolder(const std::wstring& login, const std::wstring& mediaType) const;
    /// Stores the upload folder setting of login for mediaType.
    void setUploadFolder(const std::wstring& login, const std::wstring& mediaType, const std::wstring& directory) const;

    /// Switches the indexing of an application's library ("iTunes", "iPhoto").
    void enableAppleIndexing(bool enable, const std::wstring& login, const std::wstring& application) const;
    /// Whether an application's library is indexed; 404 when never set.
    bool isAppleIndexingEnabled(const std::wstring& login, const std::wstring& application) const;
    void enableITunesIndexing(bool enable, const std::wstring& login) const;
    bool isITunesIndexingEnabled(const std::wstring& login) const;
    void enableIPhotoIndexing(bool enable, const std::wstring& login) const;
    bool isIPhotoIndexingEnabled(const std::wstring& login) const;

    /// Whether at least one TV recording runs.
    bool isRecording(const std::wstring& login) const;
    /// Title and path of the first tuner of mediaType that has a path; both
    /// stay as passed in when none has one.
    void getTuner(const std::wstring& login, const std::wstring& mediaType, std::wstring& title, std::wstring& path) const;
    /// The channels of mediaType that have a title and a path, in the order found.
    std::vector<ChannelInfo> getChannelList(const std::wstring& login, const std::wstring& mediaType) const;

    /// The setting name of the upload folder of a media type.
    static std::wstring uploadFolderSetting(const std::wstring& mediaType);
    /// The state number of an indexing state text (any letter case); kUnknown otherwise.
    static int indexingStateOf(const std::wstring& text);

    /// One "SearchMedia" request (start 0, no grouping or sorting) for the
    /// bracketed operation where; answer receives the answer, checked to
    /// hold at least 5 elements and a numeric item count, which is the
    /// result. Throws VekException: callers run it inside their KivBusCall.
    int search(const wchar_t* where, const std::wstring& login, const std::wstring& query, const wchar_t* fields, int count,
               kiv::contracts::SearchMediaAnswer& answer) const;

private:

    VekSatellite* m_satellite{nullptr};
};
