// tarnbox-service: the local stand-in for the web-mail services. See --help.
#include "core/Paths.h"
#include "service/Address.h"
#include "service/Auth.h"
#include "service/Certs.h"
#include "service/Demo.h"
#include "service/Mail.h"
#include "service/Service.h"
#include "service/Store.h"
#include "service/Text.h"

#include <CLI/CLI.hpp>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tarnbox::service;
namespace fs = std::filesystem;

namespace {

// Only printed, never parsed: an option added to kCommands is not explained here by itself, and
// the defaults named here are written out by hand.
constexpr const char* kHelp = R"(tarnbox-service: the local account, mail and invitation services and the maker's site.

Every command works on the data folder ($XDG_DATA_HOME/tarnbox-service, default
~/.local/share/tarnbox-service, made user-only when missing) unless --db (and, for serve,
--cert and --key) name other files: mail.db is its database, ca.pem, server.pem and server.key
its certificates.

Commands:
  serve [--db FILE] [--cert FILE --key FILE] [--bind 127.0.0.1] [--https-port 47443]
        [--http-port 47080] [--enable-faults] [--static-dir DIR] [--threads 32] [--session-hours 24]
        [--stop-on-stdin-eof]
      Without --cert and --key, serves the data folder's server certificate, made there with a
      new local CA (ca.pem, the file clients trust) on the first start; the CA's key is not kept.
      HTTPS: the account service (host accounts.localhost) and the mail service (host
      mail.localhost); any other host name is served as both. HTTP: the invitation service
      (/gmailomatic.php) and the maker's site (/history.htm, /Tarnbox.zip) on any host name.
      Port 0 picks a free port. Once listening, prints one line "https-port=N http-port=M",
      then one access-log line per request (time, side, method, path, status, duration; never a
      query, cookie, password or code). --static-dir serves DIR under /files/ on both sides.
      Stops on SIGINT or SIGTERM, and with --stop-on-stdin-eof when standard input ends.
      --enable-faults (tests only) adds a control page on the HTTP side, answering loopback
      clients only:  POST /_faults  fault=NAME&on=1|0[&count=N][&value=N][&path=PREFIX]
      (fault=all&on=0 clears every fault; GET /_faults lists them), and POST /_admin  do=end-sessions,
      do=to-inbox&thread=ID, do=forget-thread&thread=ID or
      do=add-attachment&beside=ATTACHMENT&filename=NAME&data=BYTES [&user=NAME] for changes to the
      stored mail a test makes behind its client's back (GET /_admin do=messages, do=labels or
      do=attachment reads it back). count limits the number of
      answers the fault spoils (default: until cleared); path limits it to paths with that prefix.
        refuse-signin   every sign-in is answered with the error page
        http-500        answer HTTP 500, or the status `value` (400 to 599)
        drop-body       close the connection halfway through the body
        bad-utf8        put bytes that are not UTF-8 into the body
        short-pack      a data pack too short for its reader (listings and conversations)
        huge-list       listings carry `value` generated threads (default 100000)
        slow            wait `value` milliseconds (default 3000) before answering
        slow-history    the same for /history.htm alone, beside a slow fault set for other paths
        invite-flood    invitation polls get the flood warning
        invite-apostrophe  the already-sent answer writes its apostrophe as `value`:
                        1 a typographic one, 2 &#39;, 3 &rsquo;
        signin-wait     the first wait after repeated wrong passwords is `value` ms (default 1000)
        end-session     the mail session a request brings ends before it is read, as a
                        restart or a day's expiry ends it
        cut-after-send  a send is delivered, then its connection closes before the answer
                        arrives (the answer is lost, the message was taken)

  init-demo [--db FILE] [--password PW] [--other-password PW] [--threads N] [--now EPOCH] [--weak-hash]
      Creates the database when missing, the accounts "demo" and "friend" (password "tarnbox"
      unless given) and N (default 300) deterministic threads for "demo". Does nothing when
      the database already holds "demo".

  add-user [--db FILE] NAME [--display-name TEXT] [--weak-hash]
      Adds an account (or sets the password of an existing one); the password is the first
      line of standard input. Creates the database when missing.

  set [--db FILE] KEY VALUE      get [--db FILE] KEY
      Settings, read by a running server at each request:
        mail-domain      the accounts' mail domain (default mail.localhost)
        banner           first line of /history.htm (default "Brisklet 0.5 Build 22, Released: 11.25.2004 ")
        page-size        threads per listing page (default 50)
        estimate-after   threads a search counts past its page before it estimates its total (default 300)
        invite-interval  seconds a cookie must wait between invitation requests (default 10)
        invites-free     invitations left to give (init-demo sets 3)

  invites [--db FILE] [--free N] [--served ADDRESS]... [--forget ADDRESS]... [--list]
      The invitation pool and the addresses already served.

--weak-hash stores passwords with libsodium's minimum hashing limits instead of the
interactive ones: only for throwaway test and benchmark data.
)";

// What parse hands to the commands. Options are keyed by name without the dashes, and an option
// that was not given has no entry, which is how has() tells it from one given an empty value.
struct Args
{
    std::string command;
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;

    bool has(const std::string& key) const { return options.count(key) > 0; }
    std::string get(const std::string& key, const std::string& fallback = "") const
    {
        // The last value stands for an option that holds several; callers that want them all read
        // options directly.
        auto found = options.find(key);
        return found == options.end() || found->second.empty() ? fallback : found->second.back();
    }
    std::string required(const std::string& key) const
    {
        const std::string value = get(key);
        // An empty value, as in --cert "", is refused like a missing one.
        if (value.empty()) {
            throw std::invalid_argument(command + " needs --" + key);
        }
        return value;
    }
    long long integer64(const std::string& key, long long fallback) const
    {
        const std::string value = get(key);
        // The fallback is for an absent option only; one given an empty value goes on to the error
        // below.
        if (!has(key)) {
            return fallback;
        }
        std::size_t used = 0;
        long long n = 0;
        try {
            // stoll stops at the first character that is no digit: "12x" gives 12 with used at 2,
            // while the size is 3, so it is refused. A number too large throws and ends in the
            // same message by way of used=0.
            n = std::stoll(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The test for an empty value is needed, since its size equals used=0 and it would
        // otherwise pass as 0.
        if (value.empty() || used != value.size()) {
            throw std::invalid_argument("--" + key + " must be a whole number, not \"" + value + "\"");
        }
        return n;
    }
    int integer(const std::string& key, int fallback) const
    {
        const long long n = integer64(key, fallback);
        // Checked before narrowing: 3000000000 fits in 64 bits but would turn into another number
        // as an int.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
            throw std::invalid_argument("--" + key + " is out of range: " + get(key));
        }
        return static_cast<int>(n);
    }
};

// Each command's options: one value, a value that may be given again, or a flag.
enum class Takes { Value, Values, Flag };
struct OptionRule
{
    // Without the dashes; parse adds them, and the commands look the option up under this same
    // name.
    const char* name;
    Takes takes;
};
struct CommandRule
{
    const char* name;
    std::vector<OptionRule> options;
    std::size_t positionals; // how many plain arguments it takes at most
};

// The one table parse works from: it makes the subcommands, tells known commands from unknown ones
// and limits the plain arguments. A new command also needs its branch in main.
const std::vector<CommandRule> kCommands = {
    {"serve",
     {{"db", Takes::Value},
      {"cert", Takes::Value},
      {"key", Takes::Value},
      {"bind", Takes::Value},
      {"https-port", Takes::Value},
      {"http-port", Takes::Value},
      {"enable-faults", Takes::Flag},
      {"static-dir", Takes::Value},
      {"threads", Takes::Value},
      {"session-hours", Takes::Value},
      {"stop-on-stdin-eof", Takes::Flag}},
     0},
    {"init-demo",
     {{"db", Takes::Value},
      {"password", Takes::Value},
      {"other-password", Takes::Value},
      {"threads", Takes::Value},
      {"now", Takes::Value},
      {"weak-hash", Takes::Flag}},
     0},
    {"add-user", {{"db", Takes::Value}, {"display-name", Takes::Value}, {"weak-hash", Takes::Flag}}, 1},
    {"set", {{"db", Takes::Value}}, 2},
    {"get", {{"db", Takes::Value}}, 1},
    {"invites",
     {{"db", Takes::Value},
      {"free", Takes::Value},
      {"served", Takes::Values},
      {"forget", Takes::Values},
      {"list", Takes::Flag}},
     0},
    {"help", {}, 0},
};

// The command line through CLI11: an unknown command or option, a missing or repeated value, or
// an argument too many is a usage error that names it. --help is ours (kHelp), anywhere.
Args parse(int argc, char** argv)
{
    Args a;
    CLI::App app("tarnbox-service", "tarnbox-service");
    // Takes away CLI11's own help flag, which reports itself by a ParseError and would end as a
    // usage error in the catch below.
    app.set_help_flag();
    bool help = false;
    app.add_flag("-h,--help", help);
    // No command at all is let through here; main answers it with the help text and exit status 2.
    app.require_subcommand(0, 1);
    // What CLI11 fills in for one option. It keeps references to values and flag until the parse
    // is over, so a Bound must not move in memory.
    struct Bound
    {
        std::string name;
        CLI::Option* option;
        std::vector<std::string> values;
        bool flag = false;
    };
    // Held by pointer, so that growing the vector moves the pointers and not the Bounds that CLI11
    // refers to.
    std::vector<std::unique_ptr<Bound>> bound;
    std::vector<std::string> positional;
    for (const CommandRule& command : kCommands) {
        CLI::App* sub = app.add_subcommand(command.name);
        sub->set_help_flag();
        sub->add_flag("-h,--help", help);
        for (const OptionRule& o : command.options) {
            auto b = std::make_unique<Bound>();
            b->name = o.name;
            const std::string flag = std::string("--") + o.name;
            if (o.takes == Takes::Flag) {
                b->option = sub->add_flag(flag, b->flag);
            } else {
                // One value for each time the option is written; otherwise "--served A B" would
                // swallow B as well.
                b->option = sub->add_option(flag, b->values)->allow_extra_args(false);
                if (o.takes == Takes::Values) {
                    b->option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
                } else {
                    b->option->expected(1); // given twice is a usage error, not "the last one counts"
                }
            }
            bound.push_back(std::move(b));
        }
        if (command.positionals > 0) {
            // All commands share the one vector, which works because at most one of them is
            // parsed.
            sub->add_option("arguments", positional)->expected(0, -1); // counted below, to name the extra one
        }
        // Unknown words are collected in remaining() instead of ending the parse with CLI11's own
        // message.
        sub->allow_extras(); // said below, by name and in order
    }
    // The first word without a dash has to be a command, and is checked before CLI11 sees the line
    // so that the message can name it. Options in front are stepped over, not their values: in
    // "--db x serve" it is "x" that is called an unknown command.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            const bool known =
                std::any_of(kCommands.begin(), kCommands.end(), [&](const CommandRule& c) { return arg == c.name; });
            if (!known) {
                throw std::invalid_argument("unknown command \"" + arg + "\" (see --help)");
            }
            break;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Turned into the exception that main reports with exit status 2, like the usage errors
        // thrown here directly.
        throw std::invalid_argument(e.what() + std::string(" (see --help)"));
    }
    for (const auto& b : bound) {
        // CLI11 takes "--threads --db X" as --threads "--db": a value that is an option is missing.
        for (const std::string& value : b->values) {
            // A dash followed by a digit is let through as a negative number, and so is a lone
            // "-". Any other value that starts with a dash is refused, a password such as
            // "-secret" included.
            if (value.size() > 1 && value[0] == '-' && !(value[1] >= '0' && value[1] <= '9')) {
                throw std::invalid_argument("--" + b->name + " needs a value before " + value + " (see --help)");
            }
        }
    }
    // Runs at most once. The order decides which mistake is named: unknown options first, then
    // plain arguments.
    for (const CLI::App* sub : app.get_subcommands()) {
        a.command = sub->get_name();
        for (const std::string& extra : sub->remaining()) {
            if (extra.size() > 1 && extra[0] == '-') {
                // Cut at the "=", so "--foo=1" is reported as --foo without its value.
                throw std::invalid_argument("unknown option " + extra.substr(0, extra.find('=')) + " (see --help)");
            }
        }
        // Always found, because the subcommands were made from this same table.
        const auto rule =
            std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandRule& c) { return a.command == c.name; });
        if (positional.size() > rule->positionals) {
            // The limit is also the index of the first argument too many: "set a b c" has a limit
            // of 2 and names "c".
            throw std::invalid_argument("unexpected argument \"" + positional[rule->positionals] + "\" (see --help)");
        }
        // Commands that take no plain arguments declare none to CLI11, so for "serve foo" the word
        // ends up here and not in positional.
        if (!sub->remaining().empty()) {
            throw std::invalid_argument("unexpected argument \"" + sub->remaining().front() + "\" (see --help)");
        }
    }
    if (help) {
        // Stored like any other option, so main sees it after a command as well as before one. The
        // checks above come first: a wrong option is reported even when --help is there.
        a.options["help"].push_back("1");
    }
    for (const auto& b : bound) {
        // Options not given are left out altogether; an entry with no values would make has()
        // true.
        if (b->option->count() == 0) {
            continue;
        }
        if (b->flag) {
            a.options[b->name].push_back("1");
        } else {
            a.options[b->name] = b->values;
        }
    }
    a.positional = positional;
    return a;
}

// The data folder, made user-only when missing: it holds the server's private key and the accounts.
fs::path dataFolder()
{
    const fs::path folder = tarnbox::core::ServiceDataFolder();
    std::error_code ec;
    // The parents get ordinary permissions. An error is not looked at here, since the mkdir below
    // then fails and reports it.
    fs::create_directories(folder.parent_path(), ec);
    // The mode is set as the folder is made, so there is no moment when others can open it. A
    // folder that exists is accepted and keeps the mode it has.
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make the data folder " + folder.string());
    }
    return folder;
}

std::string dbPath(const Args& a)
{
    const std::string given = a.get("db");
    // The data folder is touched only when --db is absent or empty, so naming a file does not
    // create the folder as a side effect.
    return given.empty() ? (dataFolder() / "mail.db").string() : given;
}

int serve(const Args& a)
{
    // A large page is built from many small blocks and freed; the heap keeps what it freed
    // instead of giving it back, so the next page does not fault it in afresh.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Up to 128 MiB of free space may stay at the top of the heap; the line above sends blocks
    // below 32 MiB to the heap instead of mapping each by itself.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    ServiceOptions o;
    // The options' own initial values serve as the fallbacks, so defaults are kept in
    // ServiceOptions and not here.
    o.httpsPort = a.integer("https-port", o.httpsPort);
    o.httpPort = a.integer("http-port", o.httpPort);
    // Fewer than four is raised, not refused: --threads 1 runs four.
    o.threads = std::max(4, a.integer("threads", o.threads));
    // At least one hour; 24 gives 86400 seconds. The LL makes the product 64 bits wide, as 1000000
    // hours would no longer fit in an int.
    o.sessionSeconds = std::max(1, a.integer("session-hours", 24)) * 3600LL;
    o.dbPath = dbPath(a);
    // A key belongs to one certificate, so a given half is never paired with a file from the data
    // folder.
    if (a.has("cert") != a.has("key")) {
        throw std::invalid_argument("serve needs both --cert and --key, or neither");
    }
    if (a.has("cert")) {
        // The check above saw only that both options are there; this one refuses empty names.
        o.certPath = a.required("cert");
        o.keyPath = a.required("key");
    } else {
        const fs::path folder = dataFolder();
        // True leads to the notice on which file clients have to trust. It goes to stderr, which
        // keeps stdout for the line with the ports.
        if (EnsureCertificates(folder)) {
            std::fprintf(stderr, "tarnbox-service: made a local CA and server certificate; clients trust %s\n",
                         (folder / "ca.pem").c_str());
        }
        o.certPath = (folder / "server.pem").string();
        o.keyPath = (folder / "server.key").string();
    }
    o.bindAddress = a.get("bind", o.bindAddress);
    o.enableFaults = a.has("enable-faults");
    o.staticDir = a.get("static-dir");

    // Signals go to one waiting thread, which stops the servers cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the first thread is started: threads inherit the mask, and one that did
    // not block these signals could receive them and end the process at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    Service service(o);
    // Waits for one signal and then ends. The closing code below wakes it by a signal too, so
    // stop() is also called after run() has returned and must bear that.
    std::thread waiter([&service, signals] {
        int received = 0;
        sigwait(&signals, &received);
        if (received != SIGUSR1) {
            service.stop();
        }
    });
    if (a.has("stop-on-stdin-eof")) {
        // A test harness keeps our stdin open; when it ends, even by a crash, we end too.
        std::thread([&service] {
            char buf[256];
            // What arrives is thrown away; zero means the end of the input or an error, and both
            // stop the service. The thread is detached because it may sit in this read for good,
            // and a join would then hang the exit.
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
            service.stop();
        }).detach();
    }
    // The waiter has to be joined on this path too: destroying a thread that is still joinable
    // ends the process, and the real error would be lost.
    try {
        service.run();
    } catch (...) {
        // Sent to the waiter alone. The signal is blocked there, so it makes sigwait return
        // instead of ending the process.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        throw;
    }
    // After a normal return the waiter may have finished already, if a signal caused the stop; its
    // handle remains valid until the join.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

int initDemo(const Args& a)
{
    DemoOptions o;
    o.password = a.get("password", o.password);
    o.otherPassword = a.get("other-password", o.otherPassword);
    // Brought into range instead of refused: a negative count makes 0 threads, and a million is
    // the most.
    o.threads = std::clamp(a.integer("threads", o.threads), 0, 1000000);
    o.now = a.integer64("now", 0);
    o.cost = a.has("weak-hash") ? HashCost::Minimal : HashCost::Interactive;
    const std::string db = dbPath(a);
    Connection conn(db);
    // Counts as success, so a script can run init-demo again on the same database.
    if (!createDemo(conn, o)) {
        std::fprintf(stderr, "init-demo: %s already holds the demo account; nothing changed\n", db.c_str());
        return 0;
    }
    // Passwords from the command line are not repeated in the output; the built-in ones are shown.
    std::printf("demo account: %s / %s\nsecond account: %s / %s\n", kDemoUser,
                a.has("password") ? "(as given)" : o.password.c_str(), kOtherUser,
                a.has("other-password") ? "(as given)" : o.otherPassword.c_str());
    return 0;
}

int addUser(const Args& a)
{
    // Checked before standard input is read, so a wrong name does not first wait for a password.
    if (a.positional.size() != 1 || !isAccountName(a.positional[0])) {
        throw std::invalid_argument("add-user needs one NAME of letters, digits, '.', '-' or '_'");
    }
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        throw std::invalid_argument("add-user reads the password from the first line of standard input");
    }
    // getline takes off the line feed only; input with CR LF endings would leave a CR as part of
    // the password.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    // Hashing is slow on purpose, so it is done before the database is opened and no transaction
    // waits for it.
    const std::string hash = hashPassword(password, a.has("weak-hash") ? HashCost::Minimal : HashCost::Interactive);
    Connection conn(dbPath(a));
    Store::createSchema(conn);
    Store store(conn);
    // The lookup and the write it decides on belong to one transaction. The schema is made before
    // it, so that a new database already has its tables.
    Transaction tx(conn);
    const std::string& name = a.positional[0];
    if (auto existing = store.findAccount(name)) {
        // Only the password changes; a --display-name given for an existing account has no effect.
        store.setPassword(existing->id, hash);
        std::printf("password of %s changed\n", existing->name.c_str());
    } else {
        store.createAccount(name, a.get("display-name", name), hash);
        std::printf("account %s@%s added\n", name.c_str(), store.mailDomain().c_str());
    }
    tx.commit();
    return 0;
}

// The keys that set and get accept. A setting the server reads cannot be changed from the command
// line until it is listed here.
const std::vector<std::string> kSettings = {"mail-domain",     "banner",       "page-size",
                                            "invite-interval", "invites-free", "estimate-after"};

int settings(const Args& a)
{
    const bool write = a.command == "set";
    // The parser has already refused too many arguments, so this catches too few.
    if (a.positional.size() != (write ? 2u : 1u)) {
        throw std::invalid_argument(write ? "set needs KEY VALUE" : "get needs KEY");
    }
    const std::string& key = a.positional[0];
    // A mistyped key is refused instead of being stored where nothing would read it.
    if (std::find(kSettings.begin(), kSettings.end(), key) == kSettings.end()) {
        throw std::invalid_argument("unknown setting \"" + key + "\"");
    }
    Connection conn(dbPath(a));
    Store::createSchema(conn);
    Store store(conn);
    if (!write) {
        // A setting never stored prints an empty line, not the default the server would use.
        std::printf("%s\n", store.setting(key, "").c_str());
        return 0;
    }
    const std::string& value = a.positional[1];
    // Every other key in the list is a number, and so will a new one be unless it is named here.
    if (key != "banner" && key != "mail-domain") {
        std::size_t used = 0;
        // The -1 refuses an empty value: used and the size are then both 0, and only n < 0 catches
        // it. "5x" fails on used=1 against a size of 2.
        long long n = -1;
        try {
            n = std::stoll(value, &used);
        } catch (const std::exception&) {
        }
        if (used != value.size() || n < 0) {
            throw std::invalid_argument(key + " must be a whole number of zero or more");
        }
    }
    if (key == "mail-domain" && !isPlausibleAddress("x@" + value)) {
        throw std::invalid_argument("mail-domain must be a host name such as mail.localhost");
    }
    // A line break would push the rest of the banner into the second line of the page.
    if (key == "banner" && value.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("the banner is one line");
    }
    store.setSetting(key, value);
    return 0;
}

int invites(const Args& a)
{
    Connection conn(dbPath(a));
    Store::createSchema(conn);
    Store store(conn);
    // All changes of one call are committed together, and the count and the list below are read
    // after that.
    Transaction tx(conn);
    if (a.has("free")) {
        // A negative number is stored as 0.
        store.setSetting("invites-free", std::to_string(std::max(0, a.integer("free", 0))));
    }
    // Served before forget, whatever their order on the command line: an address given to both
    // ends up forgotten.
    if (auto served = a.options.find("served"); served != a.options.end()) {
        for (const std::string& address : served->second) {
            Query(conn, "INSERT OR IGNORE INTO invite_served(address, served) VALUES(?1, strftime('%s','now'))")
                .with(toLower(trim(address)))
                .run();
        }
    }
    if (auto forget = a.options.find("forget"); forget != a.options.end()) {
        for (const std::string& address : forget->second) {
            Query(conn, "DELETE FROM invite_served WHERE address=?1").with(toLower(trim(address))).run();
        }
    }
    tx.commit();
    // Printed on every call, so the command without options simply shows what is left.
    std::printf("invites-free=%lld\n", static_cast<long long>(store.settingInt("invites-free", 0)));
    if (a.has("list")) {
        Query q(conn, "SELECT address FROM invite_served ORDER BY address");
        while (q.next()) {
            std::printf("served %s\n", q.text(0).c_str());
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Args a = parse(argc, argv);
        // Help comes before libsodium and the database, so it works even when neither would.
        if (a.command.empty() || a.command == "help" || a.has("help")) {
            std::fputs(kHelp, stdout);
            // No command is a usage error (2) although the help is shown; asking for help is
            // success (0).
            return a.command.empty() && !a.has("help") ? 2 : 0;
        }
        // Needed before any hashing or random bytes. A negative result is the only failure; 1
        // means it was started already.
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not start");
        }
        if (a.command == "serve") {
            return serve(a);
        }
        if (a.command == "init-demo") {
            return initDemo(a);
        }
        if (a.command == "add-user") {
            return addUser(a);
        }
        if (a.command == "set" || a.command == "get") {
            return settings(a);
        }
        if (a.command == "invites") {
            return invites(a);
        }
        // Reached only when a command is in kCommands but has no branch above.
        throw std::invalid_argument("unknown command \"" + a.command + "\" (see --help)");
    } catch (const std::invalid_argument& e) {
        // Mistakes in the command line end with 2, failures while working with 1. This handler has
        // to stand first, because invalid_argument is itself a std::exception.
        std::fprintf(stderr, "tarnbox-service: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnbox-service: %s\n", e.what());
        return 1;
    }
}
