#pragma once
// The statistics store in the SQLite file "KivStats/KivStats.db" of the data
// folder: one Stream row per finished stream, a detail row per category that
// points into normalised name tables, and the profile and last-date queries.
//
// Each stream is recorded in one transaction under the store's lock (name
// look-ups included, so a new name gets one row however many threads meet
// it). Without a pool (Init failed or Close ran) every operation refuses.

#include "kiv/stats/IStatDB.h"

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DBConnection;
class DBManager;
class StatTopList;

class CSQLiteStatDB : public IStatDB {
public:
    CSQLiteStatDB();
    ~CSQLiteStatDB() override;
    CSQLiteStatDB(const CSQLiteStatDB&) = delete;
    CSQLiteStatDB& operator=(const CSQLiteStatDB&) = delete;

    int Init() override;
    int Close() override;

    bool AddLiveTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel, const std::wstring& program,
                             const std::wstring& genre) override;
    bool AddRecordedTVStreamInfo(const CStreamInfo& stream, const std::wstring& channel,
                                 const std::wstring& program, const std::wstring& genre) override;
    bool AddVideoStreamInfo(const CStreamInfo& stream, const std::wstring& name) override;
    bool AddMusicStreamInfo(const CStreamInfo& stream, const std::wstring& artist,
                            const std::wstring& genre) override;
    bool AddOtherStreamInfo(const CStreamInfo& stream) override;
    bool AddWebcamStreamInfo(const CStreamInfo& stream) override;

    int GetUserStreamProfile(const std::wstring& login, CUserProfile& profile) override;
    int GetUserStreamProfileFiltered(const std::wstring& login, const std::vector<std::wstring>& words,
                                     CUserProfile& profile) override;
    bool GetLastStreamDate(int category, DATE& date) override;

    /// The database file (empty before Init).
    std::wstring getPath() const { return m_path; }
    /// The LIKE pattern that finds word anywhere, without case, literally:
    /// '%' + the lower-cased word with '\', '_' and '%' escaped by '\' + '%'.
    static std::wstring likePattern(const std::wstring& word);

private:
    using Detail = std::function<bool(DBConnection&, int64_t streamId)>;

    std::shared_ptr<DBManager> pool();
    /// Creates the twelve tables, ten indexes and the version row; -1 when
    /// the version row could not be written.
    int createSchema(DBConnection& connection);
    /// A file of the schema that keyed streams on user and start time gets
    /// its Stream table without that key, rows and ids kept; false when it
    /// had the key and keeps it.
    bool migrateStreamKey(DBConnection& connection);
    /// The Stream row, the look-ups and detail in one transaction; rolled
    /// back and false when any step fails.
    bool addStream(int category, const CStreamInfo& stream, const wchar_t* operation, const Detail& detail);
    /// The Stream row; its id, or -1.
    int64_t addStreamInfo(DBConnection& connection, int category, const CStreamInfo& stream, int64_t user,
                          int64_t device);
    bool addTVStream(int category, const CStreamInfo& stream, const std::wstring& channel,
                     const std::wstring& program, const std::wstring& genre);
    /// Fills profile; words empty gives the unfiltered lists.
    int profile(const std::wstring& login, const std::vector<std::wstring>& words, CUserProfile& profile);
    /// Runs one top-list query of user into list; a failure leaves it unchanged.
    void fillList(DBConnection& connection, const std::wstring& sql, const std::wstring& nameColumn, int64_t user,
                  const std::vector<std::wstring>& patterns, StatTopList& list);

    std::wstring m_path;
    std::shared_ptr<DBManager> m_pool;
    PMutex m_lock{true};
};
