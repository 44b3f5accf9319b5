#pragma once
// The internet channel list: an XML file of the data folder (named after the
// list, "iTVListing.xml") whose rows describe radio and TV channels. Per
// user, when the list is newer than the user's last import (or the import is
// forced, or the library asks for a refresh), channels that left the list
// are removed, old entries are refreshed on request, and every row is queued
// as a web channel; the user's "webChannel.lastSynchronized" then holds the
// list date. The counting pass only counts the importable channels.

#include "kiv/indexing/MediaSource.h"

#include <map>
#include <string>
#include <vector>

class DBConnection;
class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

class InternetChannelsMediaSource : public MediaSource {
public:
    /// force imports even when the list is not newer, and adds or updates
    /// instead of adding only.
    InternetChannelsMediaSource(CKivMediaApp* app, std::vector<CUser> users, std::wstring listName, bool force);
    ~InternetChannelsMediaSource() override;

    /// The counting pass or the indexing pass.
    void scan() override;
    void prescan();
    void fullscan();

    /// Medium id string to channel id (empty without one) of every medium of
    /// the login's library whose mediaType is one of types and whose source
    /// is "web".
    static std::map<std::wstring, std::wstring> getWebChannels(const std::wstring& login,
                                                               const std::vector<std::wstring>& types);

private:
    enum class Decision { UpToDate, Import, Refresh, Stopped };
    using Row = std::map<std::wstring, std::wstring>;

    /// Algorithm of both passes: the list file loaded and checked; null (with
    /// the pass's log lines) when the pass ends here.
    const TiXmlElement* openList(TiXmlDocument& document, const wchar_t* pass);
    /// The import decision for a user and the list's date.
    Decision decide(CUser& user, const std::wstring& date);
    static Row readRow(const TiXmlNode* row);
    static const TiXmlElement* firstRow(const TiXmlElement* resultset);
    /// False when the stop flag ended the refresh.
    bool refreshOldEntries(const std::wstring& login, const TiXmlElement* resultset,
                           std::map<std::wstring, std::wstring>& channels);
    static std::vector<std::wstring> findOldEntries(DBConnection& connection, const Row& row);

    std::wstring m_listName;
    bool m_force;
};
