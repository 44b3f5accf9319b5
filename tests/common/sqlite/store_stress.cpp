// Load program for the kill test: eight threads run mixed normal- and
// low-priority transactions on one file until the time is up or the process
// is killed. Every transaction writes its rows and one log row naming their
// number, so a checker can tell whole transactions from half-written ones.
//
// Usage: store_stress DB SECONDS RUN
// Prints "progress commits=N rollbacks=N low=N maxwait_ms=N" every 200 ms
// and "done ..." at the end; exits 1 when any begin waited over 26 s.
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/VekErrorKinds.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> g_commits{0}, g_rollbacks{0}, g_lowCommits{0}, g_maxWaitMs{0}, g_errors{0};
std::atomic<bool> g_stop{false};

void noteWait(Clock::time_point start)
{
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    long long seen = g_maxWaitMs.load();
    while (ms > seen && !g_maxWaitMs.compare_exchange_weak(seen, ms)) {
    }
}

void worker(DBManager& manager, int thread, long long run)
{
    std::mt19937 random(static_cast<unsigned>(run * 100 + thread));
    const bool lowPriority = thread >= 5;
    long long sequence = 0;
    while (!g_stop) {
        AutoReleaseConnection holder(manager.acquireConnection());
        DBConnection* c = holder.connection;
        if (!c)
            return;
        const long long tx = run * 1000000000000LL + thread * 1000000000LL + ++sequence;
        const auto start = Clock::now();
        bool began = false;
        try {
            began = (thread % 2 == 0) ? c->BeginTransactionTimed(25000, lowPriority) : c->BeginTransaction(lowPriority);
        } catch (const VekAccessDeniedException&) {
            began = false;
        } catch (const SQLException&) {
            return;
        }
        noteWait(start);
        if (!began) {
            ++g_errors;
            continue;
        }
        try {
            DBStatement insert = c->GetStatement(L"INSERT INTO items(tx, k, payload) VALUES(?, ?, ?)");
            const int planned = lowPriority ? 200 : 1 + static_cast<int>(random() % 20);
            int written = 0;
            for (; written < planned; ++written) {
                // The indexer's batches end early when others wait.
                if (lowPriority && written % 10 == 9 && c->isTransactionContended())
                    break;
                insert.BindInt64(1, tx);
                insert.BindInt(2, written);
                insert.BindText(3, L"r\u00e9sum\u00e9 \U0001F600 " + std::to_wstring(written));
                insert.Step();
                insert.Reset();
            }
            DBStatement log = c->GetStatement(L"INSERT INTO txlog(tx, rows, thread, low) VALUES(?, ?, ?, ?)");
            log.BindInt64(1, tx);
            log.BindInt(2, written);
            log.BindInt(3, thread);
            log.BindInt(4, lowPriority ? 1 : 0);
            log.Step();
            log.Reset();
            if (!lowPriority && random() % 10 == 0) {
                c->RollbackTransaction();
                ++g_rollbacks;
            } else if (c->CommitTransaction()) {
                ++g_commits;
                if (lowPriority)
                    ++g_lowCommits;
            } else {
                ++g_errors;
            }
        } catch (const SQLException& e) {
            std::fprintf(stderr, "thread %d: %s\n", thread, kiv::platform::wideToUtf8(e.getMessage()).c_str());
            ++g_errors;
            c->RollbackTransaction();
        }
        if (!lowPriority)
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 50));
    }
}

void report(const char* what)
{
    std::printf("%s commits=%lld rollbacks=%lld low=%lld errors=%lld maxwait_ms=%lld\n", what, g_commits.load(),
                g_rollbacks.load(), g_lowCommits.load(), g_errors.load(), g_maxWaitMs.load());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_stress DB SECONDS RUN\n");
        return 2;
    }
    const int seconds = std::atoi(argv[2]);
    const long long run = std::atoll(argv[3]);
    DBManager manager(kiv::platform::utf8ToWide(argv[1]));
    {
        AutoReleaseConnection c(manager.acquireConnection());
        if (!c.connection->Execute(L"CREATE TABLE IF NOT EXISTS items(tx INTEGER, k INTEGER, payload TEXT);"
                                   L"CREATE INDEX IF NOT EXISTS items_tx ON items(tx);"
                                   L"CREATE TABLE IF NOT EXISTS txlog(tx INTEGER PRIMARY KEY, rows INTEGER, thread INTEGER, low INTEGER);")) {
            std::fprintf(stderr, "cannot create the tables\n");
            return 2;
        }
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(worker, std::ref(manager), i, run);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && g_maxWaitMs.load() <= 26000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        report("progress");
    }
    g_stop = true;
    for (std::thread& t : threads)
        t.join();
    report("done");
    return g_maxWaitMs.load() > 26000 ? 1 : 0;
}
