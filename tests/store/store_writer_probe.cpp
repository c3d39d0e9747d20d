// Writes inbox pages of 50 threads into a store, saying "page N" on stdout after each commit. At
// the page and row given it says "mid" and waits inside that page's transaction to be killed.
#include "store/Store.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarnbox;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_writer_probe FOLDER STOP_PAGE STOP_ROW\n");
        return 2;
    }
    const long stopPage = std::strtol(argv[2], nullptr, 10);
    const long stopRow = std::strtol(argv[3], nullptr, 10);
    long page = 0;
    store::Options options;
    options.afterRowWritten = [&](std::size_t row) {
        if (page == stopPage && static_cast<long>(row) == stopRow) {
            std::printf("mid\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
    };
    auto opened = store::OpenStore(argv[1], {"alice", "mail.localhost:47443"}, options);
    if (!opened.store) {
        std::fprintf(stderr, "store_writer_probe: %s\n", opened.error.c_str());
        return 1;
    }
    for (;; ++page) {
        store::ListedPage p;
        p.target = {protocol::ListTarget::Kind::Folder, "inbox"};
        p.start = page * 50;
        for (int i = 0; i < 50; ++i) {
            protocol::ThreadRow row;
            row.ThreadId = "p" + std::to_string(page) + "-" + std::to_string(i);
            row.Subject = std::string(200, 'a' + static_cast<char>(page % 26)); // pages enough to spill
            p.rows.push_back(row);
        }
        p.facts.summary = protocol::ListSummary{p.start, 50, std::nullopt, std::nullopt};
        p.facts.counts = protocol::UnreadCounts{page, 0, 0};
        opened.store->writePage(p);
        std::printf("page %ld\n", page);
        std::fflush(stdout);
    }
}
