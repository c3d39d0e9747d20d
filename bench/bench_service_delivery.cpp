// The search index's share of the service's writes over the 100,000-thread demo mailbox: a
// delivery into an ordinary thread (a reply) and into a new one, an ordinary thread read, the
// index's size, and how long a database from before the index takes to gain it on open. Written
// against the Store alone, so that the same file measures the service as it was before the
// thread index (built from that commit) and as it is.
#include "service/Demo.h"
#include "service/Store.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace tarnbox::service;

namespace {

// Builds a demo mailbox in a temporary database, delivers mail to it and marks threads read
// through the service's own store calls, and times each transaction to its commit. The rounds
// share one connection and one running counter, which picks the threads, numbers the message keys
// and moves in step with the dates. Index size is taken after the rounds, while the index still
// exists; then its objects are dropped and the schema call that rebuilds them is timed. The
// results are printed once the database files are gone.
constexpr int kThreads = 100000;
constexpr int kRounds = 5;
constexpr int kPerRound = 200;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, since sorting reorders it. An even count gives the mean of the middle two: for 200
// samples, v[99] and v[100]; five rounds give v[2].
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Needs at least one value, because the results of min_element and max_element are dereferenced.
void spread(const char* what, const std::vector<double>& v, const char* unit)
{
    std::printf("  %-34s %8.3f %8.3f %8.3f %s\n", what, *std::min_element(v.begin(), v.end()), median(v),
                *std::max_element(v.begin(), v.end()), unit);
}

// Messages differ only in key and date, so text length does not vary between samples.
Message reply(int n, std::int64_t date)
{
    Message m;
    m.messageKey = "<bench." + std::to_string(n) + "@mail.localhost>";
    m.fromName = "Ann Lee";
    m.fromAddress = "ann.lee@example.com";
    m.to = "Demo User <demo@mail.localhost>";
    m.subject = "Re: plans for the week";
    m.body = "Thanks for the notes, I hope the meeting on Friday works for everyone. Let me know if the budget "
             "review moves, and I will send the updated report before lunch.\n\nAnn";
    m.date = date;
    m.unread = true;
    return m;
}

// Index objects of either kind of index, by their names.
double indexMegabytes(Connection& conn)
{
    // dbstat gives one row per database page, so the sum counts whole pages, free space within
    // them included. COALESCE turns the NULL of no matching object into 0.
    Query q(conn, "SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name LIKE '%search%' OR "
                  "name IN ('messages_thread_of', 'thread_spans')");
    return q.next() ? static_cast<double>(q.integer(0)) / (1024.0 * 1024.0) : 0;
}

void BM_Deliveries100000Threads(benchmark::State& state)
{
    const std::filesystem::path db = std::filesystem::temp_directory_path() / "tarnbox-bench-delivery.db";
    // The write-ahead log and shared-memory files go too, so nothing left by an interrupted run is
    // read into the new database. Removing a missing file is not an error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(db.string() + suffix);
    }
    std::vector<double> replies, fresh, reads, sizes, opens;
    for (auto _ : state) {
        {
            Connection conn(db.string());
            DemoOptions o;
            o.threads = kThreads;
            o.now = 1798934400; // 2027-01-03
            o.cost = HashCost::Minimal;
            createDemo(conn, o);
            Store store(conn);
            const auto demo = store.findAccount("demo");
            std::vector<std::int64_t> threads;
            {
                // Ordinary threads: one to four messages.
                Query q(conn, "SELECT t.id FROM threads t WHERE t.account_id=?1 AND (SELECT COUNT(*) FROM messages m "
                              "WHERE m.thread_id=t.id) BETWEEN 1 AND 4 ORDER BY t.id");
                q.with(demo->id);
                while (q.next()) {
                    threads.push_back(q.integer(0));
                }
            }
            std::int64_t date = o.now + 60;
            int n = 0;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<double> r, f;
                for (int i = 0; i < kPerRound; ++i, ++n, ++date) {
                    // The multiplier scatters consecutive n over the list instead of walking
                    // neighbouring ids; the ids are sorted, so the same list gives the same picks.
                    const std::int64_t thread = threads[(static_cast<std::size_t>(n) * 7919) % threads.size()];
                    auto start = std::chrono::steady_clock::now();
                    {
                        Transaction tx(conn);
                        store.addMessage(thread, reply(n, date));
                        store.touchThread(thread, date, true);
                        tx.commit();
                    }
                    r.push_back(msSince(start));
                    start = std::chrono::steady_clock::now();
                    {
                        Transaction tx(conn);
                        const std::int64_t created = store.createThread(demo->id, "plans for the week", date, true);
                        // The offset keeps these keys apart from the replies', whose n stays below
                        // 1000 (5 rounds of 200).
                        store.addMessage(created, reply(n + 1000000, date));
                        store.touchThread(created, date, true);
                        tx.commit();
                    }
                    f.push_back(msSince(start));
                }
                // One median per round is kept, so the printed min and max compare rounds, not
                // single slow commits.
                replies.push_back(median(r));
                fresh.push_back(median(f));
                // Reading an ordinary thread: its messages marked read, as opening it does (and
                // unread again, untimed, for the next round).
                std::vector<double> d;
                for (int i = 0; i < kPerRound; ++i) {
                    // n has already moved past this round's deliveries: the first round reads with
                    // 200 to 399, the next with 400 to 599.
                    const std::int64_t thread = threads[(static_cast<std::size_t>(n + i) * 104729) % threads.size()];
                    // Without this, a thread already read would give the timed update no rows to
                    // change.
                    Query(conn, "UPDATE messages SET unread=1 WHERE thread_id=?1").with(thread).run();
                    const auto start = std::chrono::steady_clock::now();
                    {
                        Transaction tx(conn);
                        Query(conn, "UPDATE messages SET unread=0 WHERE thread_id=?1 AND unread=1").with(thread).run();
                        tx.commit();
                    }
                    d.push_back(msSince(start));
                }
                reads.push_back(median(d));
            }
            sizes.push_back(indexMegabytes(conn));
            // A database from before the index: every object of it taken away, then opened.
            std::vector<std::string> drops;
            {
                // The comparisons sort as 0 or 1, so triggers and indexes come first, then views,
                // then tables. Automatic indexes have no sql and cannot be dropped, so they are
                // left out.
                Query q(conn, "SELECT type, name FROM sqlite_master WHERE (name LIKE '%search%' OR name IN "
                              "('messages_thread_of', 'thread_spans')) AND type IN ('trigger', 'view', 'table', "
                              "'index') AND sql IS NOT NULL ORDER BY type='table', type='view'");
                while (q.next()) {
                    // IF EXISTS allows for an object that went with an earlier drop, as a virtual
                    // table's shadow tables do. The statements are collected first because SQLite
                    // refuses to drop a table while a read is still open.
                    drops.push_back("DROP " + q.text(0) + " IF EXISTS " + q.text(1));
                }
            }
            for (const std::string& d : drops) {
                conn.exec(d.c_str());
            }
            const auto start = std::chrono::steady_clock::now();
            // Only the schema call is timed, on a connection already open; dividing by 1000 gives
            // seconds.
            Store::createSchema(conn);
            opens.push_back(msSince(start) / 1000.0);
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(db.string() + suffix);
        }
    }
    std::printf("\nwrites over %d threads (min, median, max of %d rounds of %d):\n", kThreads, kRounds, kPerRound);
    spread("reply into an ordinary thread", replies, "ms");
    spread("message in a new thread", fresh, "ms");
    spread("an ordinary thread read", reads, "ms");
    std::printf("index: %.1f MB; a database from before it gains it on open in %.1f s\n", sizes.front(), opens.front());
}
// One iteration, as each builds the whole mailbox. The library's own time includes that building,
// so the printed figures are the ones to compare.
BENCHMARK(BM_Deliveries100000Threads)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
