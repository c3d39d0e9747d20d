/*
 * Answers list, search and conversation requests from the kept mail, as reports delivered to a
 * Run. Each entry point gets the store from KeptMail, sends a Stored report with the time the data
 * dates from, then hands rows or cards over in batches, followed by summary facts or labels. A
 * StoreError goes through KeptMail::failed, and the state that may return is delivered before the
 * failure outcome. Delivered works the other way round: it gathers a run's reports into one value
 * for the store.
 */
#include "StoreLane.h"

#include "store/Times.h"

#include <algorithm>
#include <iterator>
#include <variant>

namespace tarnbox::engine::detail {

const std::string kNotStored = "This conversation is not on this computer yet. Connect to read it.";

namespace {

using Kind = Outcome::Kind;
using Reason = Outcome::Reason;

constexpr std::int64_t kPageSize = kPageRows;

Outcome StoreFailure(const store::StoreError& e)
{
    return Outcome{Kind::Failed, Reason::LocalFile, 0, e.what(), {}};
}

// Items in batches of the run's size, the first of `first` (a card shown before the rest is read).
template <typename R, typename T> void DeliverInBatches(Run& run, std::vector<T>& items, std::size_t first)
{
    // With 120 items, `first` 1 and a batch size of 50, the reports hold 1, 50, 50 and 19. Both
    // sizes must be above zero, or `at` does not move on; an empty vector sends no report.
    // Elements are moved out, so a caller that still needs their contents must copy them
    // beforehand.
    std::size_t at = 0;
    for (std::size_t size = first; at < items.size(); size = run.batchRows()) {
        const std::size_t end = std::min(items.size(), at + size);
        run.deliver(R{std::vector<T>(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(at)),
                                     std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)))});
        at = end;
    }
}

} // namespace

void Delivered::take(const Report& report)
{
    // Rows and cards come spread over several reports and are appended; the other kinds kept here
    // replace the earlier value, so the last one stands. Any other report falls to the generic
    // handler and is dropped.
    std::visit(Handlers{
                   [&](const report::ThreadRows& r) { rows.insert(rows.end(), r.rows.begin(), r.rows.end()); },
                   [&](const report::MessageCards& c) { cards.insert(cards.end(), c.cards.begin(), c.cards.end()); },
                   [&](const report::ConversationLabels& l) { labels = l.labels; },
                   [&](const report::ListPage& p) { facts.summary = p.summary; },
                   [&](const report::UnreadCounts& c) { facts.counts = c.counts; },
                   [&](const report::Labels& l) { facts.labels = l.labels; },
                   [&](const report::Quota& q) { facts.quota = q.quota; },
                   [](const auto&) {},
               },
               report);
}

protocol::MessageRow StoredMessageRow(const protocol::MessageCard& card, const core::CodePage& codePage)
{
    protocol::MessageRow row;
    row.Sender = codePage.toUtf16(card.fromName);
    // The page's recipients line is not kept: its addresses stand in.
    row.Receiver = codePage.toUtf16(card.cc.empty() ? card.to : card.to + ", " + card.cc);
    row.Subject = card.subject;
    row.Snippet = card.snippet;
    row.MessageId = card.messageId;
    row.Date = card.shortDate;
    row.Filled = true;
    row.HasAttachments = !card.attachments.empty();
    row.Starred = card.starred;
    return row;
}

namespace {

// A fact the store does not have sends no report, rather than an empty one.
void DeliverFacts(Run& run, const store::AccountFacts& facts)
{
    if (facts.counts)
        run.deliver(report::UnreadCounts{*facts.counts});
    if (facts.labels)
        run.deliver(report::Labels{*facts.labels});
    if (facts.quota)
        run.deliver(report::Quota{*facts.quota});
}

// A search over what is kept: its page, then how much was searched.
Outcome StoredSearchPage(Run& run, store::Store& s, const std::string& query, std::int64_t start, int minutesWest)
{
    // The store is read before the first report, so a StoreError from these calls reaches
    // RunStoredList with nothing delivered yet.
    store::StoredSearch found = s.search(query, start, kPageSize, minutesWest);
    const store::AccountFacts facts = s.facts();
    const auto asOf = s.listedAt({protocol::ListTarget::Kind::Folder, "all"});
    run.deliver(report::Stored{asOf ? store::ToMillis(*asOf) : 0});
    if (!found.refusal.empty())
        return Outcome{Kind::Refused, Reason::None, 0, found.refusal, {}};
    // A page starting at 50 with 50 rows gives a total of 101 when more follow, and 100 when none
    // do.
    const auto shown = static_cast<std::int64_t>(found.rows.size());
    DeliverInBatches<report::ThreadRows>(run, found.rows, run.batchRows());
    // How many match is not counted: one more than shown says there is a next page.
    run.deliver(
        report::ListPage{protocol::ListSummary{start, kPageSize, start + shown + (found.more ? 1 : 0), found.more}});
    DeliverFacts(run, facts);
    run.deliver(report::StoredSearch{found.held, found.total});
    return Outcome{};
}

} // namespace

Outcome RunStoredList(Run& run, KeptMail& kept, const protocol::ListTarget& target, std::int64_t start, int minutesWest)
{
    store::Store* s = kept.get();
    // Without a store, a stamp of 0 and a default outcome are the whole answer; no page is
    // reported.
    if (s == nullptr) {
        run.deliver(report::Stored{0});
        return Outcome{};
    }
    try {
        start = std::max<std::int64_t>(start, 0);
        if (target.kind == protocol::ListTarget::Kind::Search) {
            const Outcome outcome = StoredSearchPage(run, *s, target.name, start, minutesWest);
            return run.cancelled() ? Outcome{Kind::Cancelled, Reason::None, 0, {}, {}} : outcome;
        }
        // Rows and facts come as a pair: both from the page read ahead for this target and start,
        // or both from the store now.
        auto ahead = kept.takeReadAhead(target, start);
        store::StoredRows page = ahead ? std::move(ahead->rows) : s->rows(target, start, kPageSize);
        const store::AccountFacts facts = ahead ? std::move(ahead->facts) : s->facts();
        run.deliver(report::Stored{page.listedAt ? store::ToMillis(*page.listedAt) : 0});
        // A folder that was listed and found empty has a listedAt, so it passes this test and
        // still reports its page and facts.
        if (page.held == 0 && !page.listedAt)
            return Outcome{}; // never listed: nothing held
        DeliverInBatches<report::ThreadRows>(run, page.rows, run.batchRows());
        // With a stored total of 340 and 120 held, the page reports 340; without a stored total it
        // reports 120.
        run.deliver(report::ListPage{protocol::ListSummary{start, kPageSize, page.total.value_or(page.held), false}});
        DeliverFacts(run, facts);
    } catch (const store::StoreError& e) {
        if (auto state = kept.failed(e))
            run.deliver(std::move(*state));
        return StoreFailure(e);
    }
    return run.cancelled() ? Outcome{Kind::Cancelled, Reason::None, 0, {}, {}} : Outcome{};
}

Outcome RunStoredConversation(Run& run, KeptMail& kept, const std::string& threadId, const core::CodePage& codePage)
{
    store::Store* s = kept.get();
    // Having no store and having no such thread both leave this empty, and both end as NotStored.
    std::optional<store::StoredConversation> conversation;
    try {
        if (s != nullptr)
            conversation = s->conversation(threadId);
    } catch (const store::StoreError& e) {
        if (auto state = kept.failed(e))
            run.deliver(std::move(*state));
        return StoreFailure(e);
    }
    if (!conversation)
        return Outcome{Kind::Failed, Reason::NotStored, 0, kNotStored, {}};

    run.deliver(report::Stored{store::ToMillis(conversation->seenAt)});
    // In the order a fetched page gives them: its cards (the first alone), its rows and body lines,
    // then its labels.
    std::vector<protocol::MessageRow> rows;
    // Rows and lines are copied out first, because delivering the cards below moves them out of
    // the conversation.
    std::vector<std::string> lines;
    for (const protocol::MessageCard& card : conversation->cards) {
        rows.push_back(StoredMessageRow(card, codePage));
        lines.insert(lines.end(), card.body.begin(), card.body.end());
    }
    DeliverInBatches<report::MessageCards>(run, conversation->cards, 1);
    DeliverInBatches<report::MessageRows>(run, rows, run.batchRows());
    DeliverInBatches<report::BodyLines>(run, lines, run.batchRows());
    run.deliver(report::ConversationLabels{threadId, std::move(conversation->labels)});
    return run.cancelled() ? Outcome{Kind::Cancelled, Reason::None, 0, {}, {}} : Outcome{};
}

} // namespace tarnbox::engine::detail
