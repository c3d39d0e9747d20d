#pragma once
// Faults that tests switch on through the loopback-only control page of a server started
// with --enable-faults. Each fault may be limited to a path prefix and to a number of uses.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnbox::service {

enum class Fault {
    RefuseSignIn, // every sign-in is answered with the error page
    Http500,      // answer 500 (or the error status `value`)
    DropBody,     // close the connection halfway through the body
    BadUtf8,      // bytes that are not UTF-8 in the body
    ShortPack,    // a data pack too short for its reader
    HugeList,     // listings carry `value` generated threads (default 100000)
    Slow,         // wait `value` milliseconds (default 3000) before answering
    SlowHistory,  // the same for the maker's history page only, beside any other slow answer
    InviteFlood,  // invitation polls are answered with the flood warning
    InviteQuote,  // the already-sent answer spells its apostrophe as `value`: 1 U+2019, 2 &#39;, 3 &rsquo;
    SignInWait,   // the first wait after repeated wrong passwords is `value` ms (default 1000)
    EndSession,   // the mail session a request brings ends before it is read (a restart, a day's expiry)
    CutAfterSend, // a send is delivered, then its connection closes before the answer's body
};

std::optional<Fault> faultByName(const std::string& name);
const char* faultName(Fault f);

class Faults
{
public:
    struct Setting
    {
        std::int64_t remaining = -1; // uses left; -1 until cleared
        std::int64_t value = 0;
        std::string pathPrefix;
    };

    void set(Fault f, Setting s);
    void clear(Fault f);
    void clearAll();
    // Takes one use of the fault when it applies to the path; returns its value.
    std::optional<std::int64_t> take(Fault f, const std::string& path);
    std::string describe();

private:
    std::mutex mutex_;
    std::map<Fault, Setting> active_;
};

} // namespace tarnbox::service
