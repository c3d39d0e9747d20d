// Runs the replay of what waits in a store against a service, and stops for good at one step so
// the test can kill it there with SIGKILL: "at STEP SEQ" on stdout, then it waits to be killed.
//   waiting_probe ACCOUNT_HOST MAIL_HOST CA_BUNDLE STORE_FOLDER USER PASSWORD STEP NTH
#include "tests/engine/WaitingSession.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr, "usage: waiting_probe ACCOUNT_HOST MAIL_HOST CA_BUNDLE STORE_FOLDER USER PASSWORD "
                             "STEP NTH\n");
        return 2;
    }
    try {
        tarnbox::core::ServiceConfig config{argv[1], argv[2], "", argv[3]};
        tarnbox::testing::WaitingSession session(config, argv[4], argv[5], argv[6]);
        const std::string stopAt = argv[7];
        const int nth = std::stoi(argv[8]);
        int seen = 0;
        tarnbox::engine::ReplayHooks hooks = session.hooks();
        hooks.step = [&](std::string_view step, std::int64_t seq) {
            if (step != stopAt || ++seen != nth)
                return;
            std::printf("at %s %lld\n", stopAt.c_str(), static_cast<long long>(seq));
            std::fflush(stdout);
            for (;;)
                ::pause(); // until the SIGKILL
        };
        const auto replayed = tarnbox::engine::ReplayWaiting(hooks);
        std::printf("done %d %s\n", static_cast<int>(replayed.end), replayed.message.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "waiting_probe: %s\n", e.what());
        return 1;
    }
}
