/*
 * Reads a conversation page into message cards and, separately, into its user labels.
 * ReadMessageCards walks the data packs in page order and keeps one open card: "mi" starts it
 * through ReadCard, "mb" adds body chunks, and the next "mi", a "ce" or the page's end hands it
 * over. Header texts go through PlainText, body chunks through CleanBody. ReadConversationLabels
 * makes its own pass and looks only at the first "cs" pack.
 */
#include "MessageCards.h"

#include "DataPackLines.h"
#include "PackValue.h"
#include "tbComponent.h"

#include <charconv>
#include <ostream>
#include <utility>

namespace tarnbox::protocol {

namespace {

// Decodes the reference that starts at text[i] ("&"); false when it is not one we know.
bool DecodeReference(std::string_view text, std::size_t& i, std::string& out, const core::CodePage& codePage)
{
    const std::size_t semi = text.find(';', i);
    // Allows nine characters between "&" and ";", enough for "&#x10FFFF;", so a stray "&" does not
    // pair with a distant semicolon.
    if (semi == std::string_view::npos || semi - i > 10)
        return false;
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return false;
        // Zero, surrogates and values above 10FFFF are no characters, so they become U+FFFD
        // instead of failing.
        cp = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value;
    } else {
        static const std::pair<std::string_view, char32_t> kNamed[] = {
            {"amp", '&'},   {"lt", '<'},        {"gt", '>'},     {"quot", '"'},  {"apos", '\''},
            {"nbsp", 0xA0}, {"hellip", 0x2026}, {"raquo", 0xBB}, {"laquo", 0xAB}};
        for (const auto& [n, c] : kNamed)
            if (name == n)
                cp = c;
        // No named entry maps to 0, so 0 here means the name was not found. Names are
        // case-sensitive.
        if (cp == 0)
            return false;
    }
    codePage.appendCodePoint(out, cp);
    // i moves only on success; after a false the caller copies the "&" as plain text and goes on
    // behind it.
    i = semi + 1;
    return true;
}

// Picks the card's fields by their position in the "mi" pack. A pack that ends early leaves the
// later texts empty, the flags false and the attachments none.
MessageCard ReadCard(const std::vector<PackValue>& e, const core::CodePage& codePage)
{
    auto text = [&](std::size_t i) { return i < e.size() ? PlainText(e[i].text, codePage) : std::string(); };
    MessageCard card;
    card.unread = e.size() > 0 && e[0].text == "1";
    card.messageId = text(2);
    card.starred = e.size() > 3 && e[3].text == "1";
    card.fromName = text(5);
    card.fromAddress = text(6);
    card.shortDate = text(8);
    card.to = text(9);
    card.cc = text(10);
    card.replyTo = text(12);
    card.date = text(13);
    card.subject = text(14);
    card.snippet = text(15);
    if (e.size() > 16 && e[16].isList) {
        for (const PackValue& a : e[16].items) {
            if (!a.isList)
                continue;
            card.attachments.push_back(CardAttachment{PlainText(a.str(0), codePage), PlainText(a.str(1), codePage),
                                                      PlainText(a.str(2), codePage), PlainText(a.str(3), codePage)});
        }
    }
    return card;
}

} // namespace

std::string PlainText(std::string_view html, const core::CodePage& codePage)
{
    // Tags go first: decoding first would turn "&lt;b&gt;" into a tag and lose it. The loop
    // decodes once only, so "&amp;lt;" ends as "&lt;" and not as "<".
    const std::string stripped = StripTags(html);
    std::string out;
    out.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size();) {
        if (stripped[i] == '&' && DecodeReference(stripped, i, out, codePage))
            continue;
        out += stripped[i++];
    }
    return out;
}

void ReadMessageCards(std::string_view page, const std::function<void(MessageCard&&)>& take,
                      const core::CodePage& codePage, std::stop_token stop)
{
    const DataPackLines lines = SplitDataPackLines(page);
    MessageCard card;
    bool inCard = false; // the last "mi" gave a card: the "mb" packs after it are its body
    // Hands over the open card, if any, and leaves a blank one behind. Calling it with no card
    // open does nothing, so "ce" followed by the page's end delivers no card twice.
    auto end = [&] {
        if (inCard)
            take(std::exchange(card, {}));
        inCard = false;
    };
    for (std::size_t i = 0; i < lines.size() && !stop.stop_requested(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack)
            continue;
        if (pack->type == "mi") {
            // The previous card is complete even if this pack turns out unreadable.
            end();
            const auto elements = ReadPackElements(pack->payload);
            // The message id is at position 2, so a shorter pack gives no card. Its "mb" packs are
            // then skipped rather than added to the previous message.
            inCard = elements && elements->size() > 2;
            if (inCard)
                card = ReadCard(*elements, codePage);
        } else if (pack->type == "mb" && inCard) {
            const auto elements = ReadPackElements(pack->payload);
            // An unreadable or empty "mb" loses only its own chunk; the card stays open for the
            // next.
            if (elements && !elements->empty())
                card.body.push_back(CleanBody((*elements)[0].text));
        } else if (pack->type == "ce") {
            end();
        }
    }
    if (!stop.stop_requested())
        end(); // a card cut short by the stop is not handed over as whole
}

std::vector<MessageCard> ReadMessageCards(std::string_view page, const core::CodePage& codePage, std::stop_token stop)
{
    std::vector<MessageCard> cards;
    ReadMessageCards(
        page, [&](MessageCard&& card) { cards.push_back(std::move(card)); }, codePage, std::move(stop));
    return cards;
}

std::optional<std::vector<std::string>> ReadConversationLabels(std::string_view page, bool* shownUnread)
{
    const DataPackLines lines = SplitDataPackLines(page);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack || pack->type != "cs")
            continue;
        const auto elements = ReadPackElements(pack->payload);
        // The first "cs" pack decides: if its position 4 is no list, later packs are not tried.
        if (!elements || elements->size() <= 4 || !(*elements)[4].isList)
            return std::nullopt;
        std::vector<std::string> labels;
        for (const PackValue& label : (*elements)[4].items) {
            if (label.isList || label.text.empty())
                continue;
            // A leading "^" marks a system label. ["^i","^u","work"] gives just "work" and sets
            // *shownUnread. The flag is written only when "^u" is found, so the caller's starting
            // value stands otherwise.
            if (label.text[0] != '^')
                labels.push_back(label.text);
            else if (shownUnread != nullptr && label.text == "^u")
                *shownUnread = true;
        }
        return labels;
    }
    return std::nullopt;
}

void PrintTo(const MessageCard& card, std::ostream* os)
{
    *os << "{" << card.messageId << " from " << card.fromName << " <" << card.fromAddress << "> to " << card.to
        << " cc " << card.cc << " on " << card.date << ", " << card.attachments.size() << " attachments, "
        << card.body.size() << " chunks}";
}

} // namespace tarnbox::protocol
