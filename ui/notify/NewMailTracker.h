#pragma once

#include "protocol/tbComponent.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnbox::ui {

// Tells which threads of an inbox listing arrived since the listing before: threads that are new,
// or known threads with a new unread message (their newest date changed). Mail of the account's
// own (threads whose every author is "me") never counts. The arrivals gather until the user looks
// at the inbox.
class NewMailTracker
{
public:
    struct Arrival
    {
        std::string threadId;
        std::u16string sender; // the newest author that is not the user
        std::string subject;   // as the list holds it (character references not decoded)
    };

    // The listing remembered from an earlier run (the text of saved()); the first listing of this
    // run is compared with it. Damaged entries are skipped.
    void restore(std::string_view saved);
    // The last listing in a short text form, newest first, cut to fit a setting.ini value.
    std::string saved() const;

    // Compares an inbox listing (newest first) with the one before and returns its arrivals, newest
    // first. With no listing before (nothing remembered, the first of the run) it returns none.
    // Rows below the oldest thread it knew are older than its memory and never count.
    std::vector<Arrival> compare(const std::vector<protocol::ThreadRow>& rows);
    // The same over rows kept elsewhere (the thread list's own): row i of count, without a copy.
    using RowAt = std::function<const protocol::ThreadRow&(std::size_t)>;
    std::vector<Arrival> compare(std::size_t count, const RowAt& rowAt);

    // The user looked at the inbox: nothing is unseen any more.
    void looked();
    // Threads that arrived since the user last looked, and the newest of them.
    int unseenCount() const { return static_cast<int>(unseen_.size()); }
    const std::optional<Arrival>& newestUnseen() const { return newest_; }

    // True when every author of a thread's sender list is the user ("me", "me (2)").
    static bool FromMeOnly(const std::u16string& from);
    // The last author of a sender list that is not the user, else the first.
    static std::u16string NewestSender(const std::u16string& from);

private:
    struct Seen
    {
        std::string threadId;
        std::string date; // a hash of the date text: saved() stays short
    };
    static Seen SeenOf(const protocol::ThreadRow& row);

    std::optional<std::vector<Seen>> last_;
    std::unordered_set<std::string> unseen_;
    std::optional<Arrival> newest_;
};

} // namespace tarnbox::ui
