#pragma once
// What the store lane runs: answers from the kept mail, and what a session run delivered, gathered
// for the store. Internal to the engine.

#include "KeptMail.h"
#include "Scheduler.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnbox::engine::detail {

// What a run delivered that the store keeps: a listing's rows and facts, a conversation's cards and
// labels. Fed by Run::setTap.
struct Delivered
{
    std::vector<protocol::ThreadRow> rows;
    protocol::ListFacts facts;
    std::vector<protocol::MessageCard> cards;
    std::optional<std::vector<std::string>> labels;

    void take(const Report& report);
    bool anyFacts() const { return facts.summary || facts.counts || facts.labels || facts.quota; }
};

// "This conversation is not on this computer yet. Connect to read it."
extern const std::string kNotStored;

// A folder's, label's or search's page from the kept mail, as a listing reports it, after
// report::Stored; a search's days count in the zone minutesWest.
Outcome RunStoredList(Run& run, KeptMail& kept, const protocol::ListTarget& target, std::int64_t start,
                      int minutesWest);
// A kept conversation with the reports of a fetched one, after report::Stored.
Outcome RunStoredConversation(Run& run, KeptMail& kept, const std::string& threadId, const core::CodePage& codePage);

// The conversation list's row for a kept card, as the page's "mi" pack would give it.
protocol::MessageRow StoredMessageRow(const protocol::MessageCard& card, const core::CodePage& codePage);

} // namespace tarnbox::engine::detail
