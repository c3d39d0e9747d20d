/*
 * Keeps the switched-on faults in one map behind a mutex and hands them out use by use. A setting
 * has its value put in range before it is stored, replacing an earlier one for the same fault; a
 * take that fits the path then spends one use, and the last use removes the entry. One name table
 * serves both directions, text to fault and back.
 */
#include "service/Faults.h"

namespace tarnbox::service {

namespace {
const std::pair<Fault, const char*> kNames[] = {
    {Fault::RefuseSignIn, "refuse-signin"},
    {Fault::Http500, "http-500"},
    {Fault::DropBody, "drop-body"},
    {Fault::BadUtf8, "bad-utf8"},
    {Fault::ShortPack, "short-pack"},
    {Fault::HugeList, "huge-list"},
    {Fault::Slow, "slow"},
    {Fault::SlowHistory, "slow-history"},
    {Fault::InviteFlood, "invite-flood"},
    {Fault::InviteQuote, "invite-apostrophe"},
    {Fault::SignInWait, "signin-wait"},
    {Fault::EndSession, "end-session"},
    {Fault::CutAfterSend, "cut-after-send"},
};
} // namespace

std::optional<Fault> faultByName(const std::string& name)
{
    for (const auto& [fault, text] : kNames) {
        if (name == text) {
            return fault;
        }
    }
    return std::nullopt;
}

const char* faultName(Fault f)
{
    for (const auto& [fault, text] : kNames) {
        if (f == fault) {
            return text;
        }
    }
    return "?";
}

void Faults::set(Fault f, Setting s)
{
    if (f == Fault::Http500 && (s.value < 400 || s.value > 599)) {
        s.value = 500; // an error status is what the fault is for
    } else if (s.value <= 0) {
        s.value = f == Fault::HugeList ? 100000 : (f == Fault::Slow || f == Fault::SlowHistory ? 3000 : 0);
    }
    std::lock_guard lock(mutex_);
    active_[f] = std::move(s);
}

void Faults::clear(Fault f)
{
    std::lock_guard lock(mutex_);
    active_.erase(f);
}

void Faults::clearAll()
{
    std::lock_guard lock(mutex_);
    active_.clear();
}

std::optional<std::int64_t> Faults::take(Fault f, const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto found = active_.find(f);
    // Searching backwards from position 0 tests only the start of the path: "/gm" fits "/gmail",
    // and an empty prefix fits every path.
    if (found == active_.end() || path.rfind(found->second.pathPrefix, 0) != 0) {
        return std::nullopt;
    }
    const std::int64_t value = found->second.value;
    // Only a positive count runs down: 2 becomes 1 and stays, 1 becomes 0 and the entry goes, -1
    // is never touched. The value is copied first because the erase ends the entry.
    if (found->second.remaining > 0 && --found->second.remaining == 0) {
        active_.erase(found);
    }
    return value;
}

std::string Faults::describe()
{
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [fault, s] : active_) {
        out += std::string(faultName(fault)) + " remaining=" + std::to_string(s.remaining) +
               " value=" + std::to_string(s.value) + " path=" + s.pathPrefix + "\n";
    }
    return out.empty() ? "none\n" : out;
}

} // namespace tarnbox::service
