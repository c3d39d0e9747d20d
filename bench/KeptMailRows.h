/*
 * Builds rows and cards from their arguments alone, so a benchmark can recompute
 * KeptRow(n).ThreadId later to find a thread it stored.
 */
#pragma once
// The made-up mail the store benchmarks keep: thread n's row and a conversation of `count` cards.
#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnbox::bench {

inline protocol::ThreadRow KeptRow(std::int64_t n)
{
    protocol::ThreadRow row;
    // The offset keeps ids ten characters long for n from 0 to 899,999,999, so text order follows
    // n: 42 gives "1100000042".
    row.ThreadId = "1" + std::to_string(100000000 + n);
    row.From = u"Ren\u00e9 Example";
    row.ReplyTo = "rene@localhost";
    // bench_kept.cpp searches for these words: "quarterly" and a single draft number.
    row.Subject = "Quarterly figures, draft " + std::to_string(n);
    row.Snippet = "Here are the numbers we talked about on Tuesday; the second sheet has the totals";
    row.Date = "Jan 3";
    row.Unread = n % 3 == 0;
    row.Filled = true;
    return row;
}

inline std::vector<protocol::MessageCard> KeptCards(std::size_t count)
{
    std::vector<protocol::MessageCard> cards(count);
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // Ids restart at m0 on each call, so conversations built here share them.
        cards[i].messageId = "m" + std::to_string(i);
        cards[i].fromName = "Ren\xC3\xA9";
        cards[i].fromAddress = "rene@localhost";
        cards[i].subject = "Quarterly figures";
        cards[i].shortDate = "Jan 3";
        cards[i].attachments = {{"0.1", "sheet.xls", "application/vnd.ms-excel", "24k"}};
        // 200 cards carry 300,000 characters of this text.
        cards[i].body = {std::string(1500, 'x'), "<p>Regards</p>"};
    }
    return cards;
}

} // namespace tarnbox::bench
