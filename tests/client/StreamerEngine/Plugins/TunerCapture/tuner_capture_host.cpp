// A small streamer host for the capture plug-in module: it loads
// TunerCapture.so as the engine does and drives it in the engine's order.
//   detect DB RUNS FAILING_RUN   tuner detection RUNS times against a test
//                                "KivMediaV2" keeping its media in the SQLite
//                                file DB; its query fails in run FAILING_RUN
//   read URL SECONDS VIDEO AUDIO the packets of SECONDS of the medium, written
//                                as two elementary streams
// It starts the bus directory itself (run it in a private network namespace).
#include "kiv/platform/HeldVariant.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <string>

using namespace kiv::streamer;

namespace {

using Factory = InputPluginInterface* (*)(const char*);

// Cuts each wide character to one char without any encoding, so it is meant for ASCII text such as
// ids, paths and type names.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
// A null pointer gives an empty string, which covers the null that SQLite returns for a NULL
// column.
std::wstring wide(const char* text) { return text ? std::wstring(text, text + std::strlen(text)) : std::wstring(); }

/// The media of the source "TunerCapture" in a SQLite table.
class SqliteLibrary : public VekSatellite {
public:
    // The connection is borrowed: detect() opens it and closes it after this object is gone. An
    // existing table is kept, so media carry over from one call of the tool to the next.
    explicit SqliteLibrary(sqlite3* db) : m_db(db)
    {
        sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS media(id INTEGER PRIMARY KEY, source TEXT, path TEXT, "
                     "mediaType TEXT, mimeType TEXT, title TEXT)",
                     nullptr, nullptr, nullptr);
    }
    // Leaves the bus while the members used by the services still exist.
    ~SqliteLibrary() override { Disconnect(); }
    bool failQuery{false};

protected:
    // Adapts one member function of the library to the bus's delegate interface. Each service has
    // its own object, so the name passed to Invoke isn't needed.
    class Service : public VekSatelliteDelegateGeneric {
    public:
        Service(SqliteLibrary* owner, int (SqliteLibrary::*handler)(const VARIANT&, VARIANT*))
            : m_owner(owner), m_handler(handler) {}
        int Invoke(const wchar_t*, const VARIANT& in, VARIANT* out) override { return (m_owner->*m_handler)(in, out); }

    private:
        SqliteLibrary* m_owner;
        int (SqliteLibrary::*m_handler)(const VARIANT&, VARIANT*);
    };
    void DeclareServices() override
    {
        AddService(L"GetMediaFromSource", L"", new Service(this, &SqliteLibrary::query));
        AddService(L"AddMedium", L"", new Service(this, &SqliteLibrary::add));
        AddService(L"RemoveImportedMedium", L"", new Service(this, &SqliteLibrary::remove));
    }

private:
    int query(const VARIANT&, VARIANT* out)
    {
        // Reports the failure before out is touched, so the caller gets an error and not an empty
        // library.
        if (failQuery)
            return 7;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT id, path, title FROM media WHERE source = 'TunerCapture' ORDER BY id", -1,
                           &statement, nullptr);
        std::vector<std::wstring> rows;
        // Each text is copied at once, because SQLite's pointer is valid only until the next step.
        // Three strings are stored per medium: id, path, title.
        while (sqlite3_step(statement) == SQLITE_ROW)
            for (int column = 0; column < 3; ++column)
                rows.push_back(wide(reinterpret_cast<const char*>(sqlite3_column_text(statement, column))));
        sqlite3_finalize(statement);
        HeldVariant list;
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(rows.size() / 3));
        for (std::size_t i = 0; i < rows.size(); i += 3) {
            HeldVariant medium;
            VUtil::CreateVariantArray(medium.v, 3);
            // The answer has another order than the query: path, title, id. With two media, rows
            // holds six strings, and i = 3 fills slot 1 of the list from rows[4], rows[5] and
            // rows[3].
            VUtil::PutElement_wstring(medium.v, 0, rows[i + 1]);
            VUtil::PutElement_wstring(medium.v, 1, rows[i + 2]);
            VUtil::PutElement_wstring(medium.v, 2, rows[i]);
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i / 3), medium.v);
        }
        VariantClear(out);
        // Without media, out stays an empty variant and not an array of length 0. VariantCopy
        // duplicates the array, so the local list can release its own.
        if (!rows.empty())
            VariantCopy(out, &list.v);
        return 0;
    }
    // Reads the name and value pairs in slot 1 and stores the four known names. Other names are
    // ignored, a missing one is stored as empty text, and of two equal names the later wins. The
    // source in the request isn't read: the row is written as "TunerCapture", which query()
    // selects.
    int add(const VARIANT& in, VARIANT* out)
    {
        HeldVariant pairs, pair;
        VUtil::GetElement_VARIANT(in, 1, pairs.v);
        std::string fields[4];
        const char* const names[] = {"path", "mediaType", "mimeType", "title"};
        for (LONG i = 0; i < VUtil::GetArrayLength(pairs.v); ++i) {
            // The variant is reused for each pair, so the previous one is released first.
            VariantClear(&pair.v);
            VUtil::GetElement_VARIANT(pairs.v, i, pair.v);
            if (pair.v.vt == VT_EMPTY)
                continue;
            const std::string name = narrow(VUtil::GetElementWString(pair.v, 0));
            for (int f = 0; f < 4; ++f)
                if (name == names[f])
                    fields[f] = narrow(VUtil::GetElementWString(pair.v, 1));
        }
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO media(source, path, mediaType, mimeType, title) VALUES('TunerCapture', ?, ?, ?, ?)",
                           -1, &statement, nullptr);
        // SQLite counts parameters from 1, the array from 0.
        for (int f = 0; f < 4; ++f)
            sqlite3_bind_text(statement, f + 1, fields[f].c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            return 5;
        // The id column is the table's rowid, so this is the new medium's id, "1" for the first
        // row of a new file. It has to be read before another insert on this connection.
        const std::wstring id = std::to_wstring(sqlite3_last_insert_rowid(m_db));
        VariantClear(out);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(id.c_str());
        return 0;
    }
    int remove(const VARIANT& in, VARIANT*)
    {
        HeldVariant medium, pair;
        VUtil::GetElement_VARIANT(in, 1, medium.v);
        VUtil::GetElement_VARIANT(medium.v, 0, pair.v);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "DELETE FROM media WHERE id = ?", -1, &statement, nullptr);
        // The id is the value of the first pair of the medium in slot 1; further pairs aren't
        // read. Text that isn't a number becomes 0, which is no id SQLite assigned here.
        sqlite3_bind_int64(statement, 1, std::atoll(narrow(VUtil::GetElementWString(pair.v, 1)).c_str()));
        sqlite3_step(statement);
        sqlite3_finalize(statement);
        // An id that isn't in the table deletes no row and is answered with 5.
        return sqlite3_changes(m_db) ? 0 : 5;
    }
    sqlite3* m_db;
};

int detect(Factory factory, const char* dbPath, int runs, int failing)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath, &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", dbPath);
        return 1;
    }
    int result = 0;
    {
        // The inner block destroys the library, and so takes it off the bus, before the database
        // is closed.
        SqliteLibrary library(db);
        if (library.Connect(L"127.0.0.1", L"KivMediaV2") != 0) {
            std::fprintf(stderr, "the test library cannot connect\n");
            result = 1;
        }
        for (int run = 1; run <= runs && result == 0; ++run) {
            // Runs count from 1, so a failing value of 0 lets every query succeed. With 3 runs and
            // failing 2, only the second query fails, yet open() has to succeed in that run too or
            // the tool ends with 1.
            library.failQuery = run == failing;
            std::unique_ptr<InputPluginInterface> plugin(factory("TunerCapture"));
            MediumDescriptionInternal medium("TVTunerDetection");
            ErrorInternal error;
            if (!plugin || !plugin->open(&medium, &error)) {
                std::fprintf(stderr, "detection run %d failed\n", run);
                result = 1;
            }
        }
    }
    sqlite3_close(db);
    return result;
}

// Drives the plug-in through open, stream description, start, reading, stop and close. The result
// is 0 as soon as one video packet came, even if the deadline ended the reading.
int read(Factory factory, const char* url, int seconds, const char* videoPath, const char* audioPath)
{
    std::unique_ptr<InputPluginInterface> plugin(factory("TunerCapture"));
    MediumDescriptionInternal medium(url);
    ErrorInternal error;
    if (!plugin || !plugin->open(&medium, &error)) {
        std::fprintf(stderr, "open failed: %d %s\n", error.getCode(), error.getMessage() ? error.getMessage() : "");
        return 1;
    }
    OutputStreamDescriptionInternal description;
    plugin->getOutputStreamDescription(&description);
    std::printf("video %s audio %s\n", description.getVideoDescription()->getCodec(),
                description.getAudioDescription()->getCodec());
    if (!plugin->start()) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    std::ofstream video(videoPath, std::ios::binary), audio(audioPath, std::ios::binary);
    uint64_t first = 0, last = 0;
    bool haveFirst = false;
    // Leaves room for a slow start and slow delivery: 5 seconds of video may take up to 25
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * 3 + 10);
    // Until SECONDS of video time have come, bounded by the wall clock.
    while (std::chrono::steady_clock::now() < deadline && (!haveFirst || last - first < uint64_t(seconds) * 1000000)) {
        PACKETTYPE type;
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* packet = nullptr;
        bool flag = false;
        // Without a frame there is nothing to free, and the loop checks the deadline again.
        if (!plugin->readFrame(type, data, size, time, duration, packet, flag))
            continue;
        if (type == VIDEO) {
            if (!haveFirst)
                first = time;
            haveFirst = true;
            // Times are in microseconds, so 5 seconds end at a distance of 5000000. The maximum
            // keeps a packet with an earlier time from shortening it, and last never falls below
            // first.
            last = std::max(last, time);
            video.write(reinterpret_cast<const char*>(data), size);
        } else if (type == AUDIO && haveFirst) {
            // Sound that comes before the first video packet is left out, so both files begin at
            // about the same point.
            audio.write(reinterpret_cast<const char*>(data), size);
        }
        // Every frame that was read is given back, also one that was not written.
        plugin->freeFrame(data, packet);
    }
    plugin->stop();
    plugin->close();
    std::printf("read %.2f s of video\n", static_cast<double>(last - first) / 1e6);
    return haveFirst ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BIN_DIR detect DB RUNS FAILING | read URL SECONDS VIDEO AUDIO\n", argv[0]);
        return 2;
    }
    const std::string bin = argv[1];
    // The directory has to run before detect() connects its library to the bus.
    InProcessDirectory& directory = InProcessDirectory::get(bin + "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::fprintf(stderr, "no bus directory: %s\n", directory.error.c_str());
        return 1;
    }
    void* module = dlopen((bin + "/Plugins/TunerCapture/TunerCapture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // The factory is null when either the load or the symbol lookup failed; dlerror below tells
    // which.
    Factory factory = module ? reinterpret_cast<Factory>(dlsym(module, "InputPluginFactory")) : nullptr;
    // Stays 2 when the plug-in is missing or when mode and argument count don't fit. The count
    // includes the program and BIN_DIR: detect needs 6, read needs 7.
    int result = 2;
    const std::string mode = argv[2];
    if (!factory)
        std::fprintf(stderr, "no plug-in: %s\n", dlerror());
    else if (mode == "detect" && argc == 6)
        result = detect(factory, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    else if (mode == "read" && argc == 7)
        result = read(factory, argv[3], std::atoi(argv[4]), argv[5], argv[6]);
    // By now detect() or read() has destroyed its satellite and plug-ins, so the directory goes
    // last.
    directory.close(0);
    return result;
}
