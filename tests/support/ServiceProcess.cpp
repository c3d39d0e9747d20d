/*
 * Runs a tarnbox-service binary as a child process for the length of a test and steers it over its
 * plain HTTP port. The constructor makes a private folder, fills a database with init-demo if
 * asked, then start() launches the server and polls its log until the ports appear. Host strings,
 * faults and admin calls are built from those ports, so they are of use only once start() has
 * returned. Server and tool runs work on the same database in folder_. stop() can be called
 * repeatedly, and restart() is stop() followed by start() on the old ports.
 */
#include "tests/support/ServiceProcess.h"
#include "tests/support/Files.h"

#include "tests/support/TestHttp.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. Spawned children get the test process's whole
// environment through it.
extern char** environ;

namespace tarnbox::testing {

namespace {

// Spawns argv with stdout and stderr sent to files; returns the child's PID. stdinFd, when
// given, becomes the child's standard input.
pid_t spawn(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
            int stdinFd = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 0 does not carry close-on-exec, so the child keeps its stdin
    // even though start() opens the pipe with O_CLOEXEC.
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // O_TRUNC matters for restart(): it empties the previous run's log, so the port line start()
    // finds there belongs to the new server.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        // posix_spawn takes char* but does not write to the strings. The pointers refer into args,
        // which outlives the call.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // No PATH search is made, so argv[0] has to be a path. The error comes back as the return
    // value, not in errno, which is why strerror gets rc.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// Blocks until the child ends and reaps it, retrying when a signal interrupts the wait. Follows
// the shell's convention for exit codes: a normal exit gives its own code, a death by signal gives
// 128 plus the signal, so SIGKILL (9) becomes 137.
int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string ServiceProcess::binary()
{
    return TARNBOX_SERVICE_BINARY;
}

std::string ServiceProcess::certDir() const
{
    return TARNBOX_SUPPORT_CERT_DIR;
}

std::string ServiceProcess::caBundle() const
{
    return certDir() + "/ca.pem";
}

std::string ServiceProcess::accountHost() const
{
    return "accounts.localhost:" + std::to_string(httpsPort_);
}

std::string ServiceProcess::mailHost() const
{
    return "mail.localhost:" + std::to_string(httpsPort_);
}

// Uses the plain HTTP port, unlike the account and mail hosts, which share the HTTPS port.
std::string ServiceProcess::siteHost() const
{
    return "localhost:" + std::to_string(httpPort_);
}

ServiceProcess::ServiceProcess() : ServiceProcess(Options{}) {}

ServiceProcess::ServiceProcess(Options options) : options_(std::move(options))
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // names the real folder only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnbox-service-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    folder_ = pattern;
    try {
        if (options_.initDemo) {
            std::string output;
            std::vector<std::string> args = {"init-demo", "--threads", std::to_string(options_.demoThreads)};
            if (options_.weakHash) {
                args.push_back("--weak-hash");
            }
            if (runTool(args, &output) != 0) {
                throw std::runtime_error("init-demo failed: " + output);
            }
        }
        // Port 0 lets the system pick a free port. start() reads the real numbers back from the
        // log.
        start(0, 0);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the child and the folder have
        // to be cleaned up here before the error goes on.
        stop();
        std::filesystem::remove_all(folder_);
        throw;
    }
}

ServiceProcess::~ServiceProcess()
{
    stop();
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the test program.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Returns once the server has logged both ports, and throws if it exits first or takes longer than
// 30 seconds. After a timeout pid_ and lifeline_ stay set, so that stop() can still end the child.
void ServiceProcess::start(int httpsPort, int httpPort)
{
    std::vector<std::string> args = {binary(),
                                     "serve",
                                     "--db",
                                     dbPath(),
                                     "--cert",
                                     certDir() + "/server.pem",
                                     "--key",
                                     certDir() + "/server.key",
                                     "--https-port",
                                     std::to_string(httpsPort),
                                     "--http-port",
                                     std::to_string(httpPort),
                                     "--threads",
                                     "24",
                                     "--stop-on-stdin-eof"};
    if (options_.enableFaults) {
        args.push_back("--enable-faults");
    }
    // The test's own arguments come last, after all the fixed ones.
    args.insert(args.end(), options_.serveArgs.begin(), options_.serveArgs.end());
    const std::string errPath = folder_ + "/service.err";
    // The server reads this pipe; should this process die without stop(), the pipe closes
    // and the server ends by itself.
    int fds[2];
    // With O_CLOEXEC neither the server nor a later tool run inherits the write end. A server
    // holding its own write end would never see end of file on stdin.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    try {
        pid_ = spawn(args, logPath(), errPath, fds[0]);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // The child has its own copy of the read end by now. From here on lifeline_ owns the write
    // end, and stop() closes it.
    close(fds[0]);
    lifeline_ = fds[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = ReadFileBytes(logPath());
        const auto line = log.find("https-port=");
        // Waits for the newline as well: a half-written line ending in "http-port=80" would
        // otherwise parse as port 80 when 8080 was on its way.
        if (line != std::string::npos && log.find('\n', line) != std::string::npos) {
            if (std::sscanf(log.c_str() + line, "https-port=%d http-port=%d", &httpsPort_, &httpPort_) == 2) {
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The successful waitpid has reaped the child, so its PID may be given to another
            // process. Clearing pid_ keeps stop() from signalling that one.
            pid_ = -1;
            throw std::runtime_error("tarnbox-service serve ended early: " + ReadFileBytes(errPath));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("tarnbox-service serve printed no ports within 30 s");
}

void ServiceProcess::stop()
{
    // Comes before the pid_ check so the pipe is also released when the server ended early and
    // pid_ is already cleared.
    if (lifeline_ >= 0) {
        close(lifeline_);
        lifeline_ = -1;
    }
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means the child is still running. Until it is reaped its PID cannot be reused, so
    // SIGKILL after 10 seconds still reaches the right process.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Asking for the same ports keeps the host strings that clients already hold valid.
void ServiceProcess::restart()
{
    const int https = httpsPort_;
    const int http = httpPort_;
    stop();
    start(https, http);
}

// Blocks until the tool exits. Its stdout and stderr both go to tool.out, which the next call
// overwrites, and a tool killed by a signal returns 128 plus the signal number.
int ServiceProcess::runTool(const std::vector<std::string>& args, std::string* output) const
{
    std::vector<std::string> argv = {binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--db");
    argv.push_back(dbPath());
    const std::string outPath = folder_ + "/tool.out";
    const int rc = waitFor(spawn(argv, outPath, outPath));
    if (output) {
        *output = ReadFileBytes(outPath);
    }
    return rc;
}

void ServiceProcess::setFault(const std::string& name, int count, long long value, const std::string& pathPrefix)
{
    TestHttp http;
    const auto r = http.post("http://127.0.0.1:" + std::to_string(httpPort_) + "/_faults",
                             "fault=" + TestHttp::escape(name) + "&on=1&count=" + std::to_string(count) +
                                 "&value=" + std::to_string(value) + "&path=" + TestHttp::escape(pathPrefix));
    // A transfer that fails altogether leaves the status at 0, so an unreachable service throws
    // here too.
    if (r.status != 200) {
        throw std::runtime_error("the service refused the fault " + name + ": " + r.body);
    }
}

// The form is sent as it stands, so callers must escape the values they put in it. An unescaped &
// would start a new field.
void ServiceProcess::admin(const std::string& form) const
{
    const auto r = TestHttp().post("http://127.0.0.1:" + std::to_string(httpPort_) + "/_admin", form);
    if (r.status != 200) {
        throw std::runtime_error("the service refused " + form + ": " + r.body);
    }
}

std::string ServiceProcess::stored(const std::string& query) const
{
    const auto r = TestHttp().get("http://127.0.0.1:" + std::to_string(httpPort_) + "/_admin?" + query);
    if (r.status != 200) {
        throw std::runtime_error("the service refused " + query + ": " + r.body);
    }
    return r.body;
}

void ServiceProcess::endSessions() const
{
    admin("do=end-sessions");
}

void ServiceProcess::toInbox(const std::string& threadId, const std::string& user) const
{
    admin("do=to-inbox&thread=" + TestHttp::escape(threadId) + "&user=" + TestHttp::escape(user));
}

void ServiceProcess::forgetThread(const std::string& threadId, const std::string& user) const
{
    admin("do=forget-thread&thread=" + TestHttp::escape(threadId) + "&user=" + TestHttp::escape(user));
}

void ServiceProcess::addAttachment(const std::string& beside, const std::string& filename, const std::string& bytes,
                                   const std::string& user) const
{
    // The bytes may hold anything, NULs included, because escape() works by length and turns them
    // into percent codes.
    admin("do=add-attachment&beside=" + TestHttp::escape(beside) + "&filename=" + TestHttp::escape(filename) +
          "&data=" + TestHttp::escape(bytes) + "&user=" + TestHttp::escape(user));
}

std::string ServiceProcess::faults() const
{
    const auto r = TestHttp().get("http://127.0.0.1:" + std::to_string(httpPort_) + "/_faults");
    if (r.status != 200) {
        throw std::runtime_error("the service did not list its faults: " + r.body);
    }
    return r.body;
}

void ServiceProcess::clearFault(const std::string& name)
{
    TestHttp http;
    const auto r = http.post("http://127.0.0.1:" + std::to_string(httpPort_) + "/_faults",
                             "fault=" + TestHttp::escape(name) + "&on=0");
    if (r.status != 200) {
        throw std::runtime_error("the service refused to clear the fault " + name + ": " + r.body);
    }
}

// The service takes the name "all" for every fault at once.
void ServiceProcess::clearFaults()
{
    clearFault("all");
}

} // namespace tarnbox::testing
