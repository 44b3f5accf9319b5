#pragma once
// A library with two built logins ("alice" in KivMedia1.db, "bob" in
// KivMedia2.db), a medium manager on it, and readers of the files with a
// plain SQLite handle and with the sqlite3 command.

#include "CiSkip.h"
#include "ModelTestSupport.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/platform/Tick.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

class TwoLoginTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        clearPropertyQueue();
        resetPropertyQueueAbort();
        g_commitThreshold = 2000;
        ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
        ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
        alice = file("KivMedia1.db");
        bob = file("KivMedia2.db");
        media = std::make_unique<CMediumManager>(app.get());
    }
    void TearDown() override
    {
        media.reset();
        clearPropertyQueue();
        resetPropertyQueueAbort();
        LibraryTest::TearDown();
    }

    /// An ADD_FILE map of a file that does not exist.
    static VectorInfo_s addFile(const std::wstring& login, const std::wstring& path,
                                const std::wstring& title = L"a title")
    {
        VectorInfo_s map{{L"ADD_FILE", L"ADD_FILE"}, {L"path", path}, {L"mediaType", L"audio.file"},
                         {L"source", L"local"}, {L"title", title}, {L"artist", L"Someone"}};
        if (!login.empty()) map[L"kivLogin"] = login;
        return map;
    }

    /// Waits until the sink has applied everything pushed before this call
    /// (the last source of a run reports; the sink clears the flag).
    bool waitApplied(int timeoutMs = 60000)
    {
        setDatabaseUpdatePending(1);
        pushPropertyQueue({{L"DB_UPDATED", L"DB_UPDATED"}});
        const uint32_t started = kiv::platform::GetTickCount();
        while (getDatabaseUpdatePending() != 0) {
            if (kiv::platform::GetTickCount() - started > static_cast<uint32_t>(timeoutMs)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    /// Waits for a condition, polling; false on time-out.
    template <typename Condition>
    static bool eventually(Condition condition, int timeoutMs = 5000)
    {
        const uint32_t started = kiv::platform::GetTickCount();
        while (!condition()) {
            if (kiv::platform::GetTickCount() - started > static_cast<uint32_t>(timeoutMs)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static size_t queued()
    {
        g_propertyQueue.lock();
        const size_t size = g_propertyQueue.size();
        g_propertyQueue.unlock();
        return size;
    }
    /// Committed media of a file.
    static long long mediums(const std::string& db) { return std::stoll("0" + scalar(db, "SELECT count(*) FROM Mediums")); }
    /// A medium's value of a property, read from the file ("" without).
    static std::string valueOf(const std::string& db, const std::string& path, const std::string& name)
    {
        return scalar(db, "SELECT pv.Text FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID JOIN "
                          "PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON "
                          "pv.PropValueID=p.PropValueID WHERE pn.Text='" + name +
                              "' AND mpm.MediumID=(SELECT mpm2.MediumID FROM MediumPropMap AS mpm2 JOIN Property AS "
                              "p2 ON p2.PropID=mpm2.PropID JOIN PropName AS pn2 ON pn2.PropNameID=p2.PropNameID JOIN "
                              "PropValue AS pv2 ON pv2.PropValueID=p2.PropValueID WHERE pn2.Text='path' AND "
                              "pv2.Text='" + path + "') ORDER BY pv.Text");
    }
    /// Media that lack one of the properties every ADD_FILE here stores.
    static long long incompleteMedia(const std::string& db)
    {
        return std::stoll("0" + scalar(db, "SELECT count(*) FROM Mediums AS m WHERE (SELECT count(DISTINCT pn.Text) "
                                           "FROM MediumPropMap AS mpm JOIN PropName AS pn ON "
                                           "pn.PropNameID=mpm.PropNameID WHERE mpm.MediumID=m.MediumID AND pn.Text "
                                           "IN ('path','title','mediaType','artist','importedDate')) < 5"));
    }

    /// The output of the sqlite3 command on a file, trailing line end cut;
    /// empty with ok false when the command is not there.
    static std::string sqliteCli(const std::string& db, const std::string& sql, bool& ok)
    {
#ifdef KIV_SQLITE3_CLI
        const std::string command = std::string(KIV_SQLITE3_CLI) + " '" + db + "' \"" + sql + "\" 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        if (pipe) {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ok = ::pclose(pipe) == 0;
        } else {
            ok = false;
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
#else
        (void)db;
        (void)sql;
        ok = false;
        return std::string();
#endif
    }
    static bool haveSqliteCli()
    {
#ifdef KIV_SQLITE3_CLI
        return true;
#else
        return false;
#endif
    }

    std::string alice;
    std::string bob;
    std::unique_ptr<CMediumManager> media;
};
