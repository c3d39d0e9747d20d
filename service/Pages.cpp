/*
 * Builds the HTML pages of a mail reader as a series of script calls, D([...]), each holding a
 * type tag followed by positional values. A PackPage opens the page and collects the calls in one
 * string, and finish() closes it and hands the string out, so it comes last. The helpers turn
 * threads and messages into JavaScript literals, which are joined without further encoding. The
 * listing groups thread arrays into packs, the conversation writes a header and then each message
 * with its body chunks, and the two frame pages are plain HTML.
 */
#include "service/Pages.h"

#include "service/Address.h"
#include "service/Text.h"

#include <algorithm>

namespace tarnbox::service {

namespace {

// Sent in the first pack of each PackPage and in the script frame's URL, so both carry the same
// value.
constexpr const char* kVersion = "7e3b1c9a0d5f2468";
constexpr std::size_t kThreadsPerPack = 100;
constexpr std::size_t kChunkBytes = 4096;

std::string bold(const std::string& html, bool on)
{
    return on ? "<b>" + html + "</b>" : html;
}

// Each tag becomes one space so that words on either side stay apart: "a<br>b" gives "a b". A '<'
// that is not closed drops the rest of the text, while a '>' outside a tag is kept.
std::string stripTags(std::string_view html)
{
    std::string out;
    bool inTag = false;
    for (char ch : html) {
        if (ch == '<') {
            inTag = true;
        } else if (ch == '>' && inTag) {
            inTag = false;
            out += ' ';
        } else if (!inTag) {
            out += ch;
        }
    }
    return out;
}

bool sameAddress(std::string_view a, std::string_view b)
{
    // Folds only ASCII letters, so other bytes must match exactly. The size check comes first
    // because std::equal takes no end for b and would read past a shorter one.
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isMe(const std::string& address, const Viewer& v)
{
    return sameAddress(address, v.address);
}

std::string shortName(const Mailbox& box, const Viewer& v)
{
    if (isMe(box.address, v) || toLower(box.address) == toLower(v.address.substr(0, v.address.find('@')))) {
        return "me";
    }
    if (!box.name.empty()) {
        // Without a space find gives npos, and substr then keeps the whole name. The same holds
        // for an address without '@' below.
        return box.name.substr(0, box.name.find(' '));
    }
    return box.address.substr(0, box.address.find('@'));
}

// Lists each distinct address once, in order of first appearance, and marks an author unread if at
// least one of their messages is unread.
std::string authorsHtml(const Thread& t, const Viewer& v)
{
    struct Author
    {
        std::string address, name;
        bool unread = false;
    };
    std::vector<Author> authors;
    for (const Message& m : t.messages) {
        auto found = std::find_if(authors.begin(), authors.end(),
                                  [&](const Author& a) { return sameAddress(a.address, m.fromAddress); });
        if (found == authors.end()) {
            std::string name = isMe(m.fromAddress, v) ? "me" : (m.fromName.empty() ? m.fromAddress : m.fromName);
            // Only the first author keeps a full name; later ones are cut to their first word to
            // keep the column short.
            if (authors.size() > 0 && name != "me") {
                name = name.substr(0, name.find(' '));
            }
            authors.push_back({m.fromAddress, name, m.unread});
        } else {
            found->unread = found->unread || m.unread;
        }
    }
    // Keeps the first author and the last two. With A, B, C, D, E the range from index 1 up to 3
    // goes, leaving A, D, E.
    if (authors.size() > 3) {
        authors.erase(authors.begin() + 1, authors.end() - 2);
    }
    std::string html;
    for (const Author& a : authors) {
        if (!html.empty()) {
            html += ", ";
        }
        html += "<span id='_user_" + htmlText(a.address) + "'>" + bold(htmlText(a.name), a.unread) + "</span>";
    }
    // Counts messages, not authors, so one author with four messages still shows (4).
    if (t.messages.size() > 1) {
        html += " (" + std::to_string(t.messages.size()) + ")";
    }
    return html;
}

// The system labels of a thread, in the order the reader expects them.
std::vector<const char*> systemLabels(const Thread& t)
{
    std::vector<const char*> labels;
    // Spam or trash hides the inbox label even when inInbox is set; a thread with both flags gets
    // both of their labels.
    if (t.inInbox && !t.inSpam && !t.inTrash) {
        labels.push_back("^i");
    }
    if (t.starred()) {
        labels.push_back("^t");
    }
    if (t.inSpam) {
        labels.push_back("^s");
    }
    if (t.inTrash) {
        labels.push_back("^k");
    }
    if (std::any_of(t.messages.begin(), t.messages.end(), [](const Message& m) { return m.draft; })) {
        labels.push_back("^r");
    }
    if (t.unread()) {
        labels.push_back("^u");
    }
    return labels;
}

void appendLabelList(std::string& out, const Thread& t)
{
    out += '[';
    // Shared by both loops through the lambda, so the comma is right between system and own
    // labels, and a thread with neither gives "[]".
    bool first = true;
    auto item = [&](std::string_view label) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendJsString(out, label);
    };
    for (const char* l : systemLabels(t)) {
        item(l);
    }
    for (const std::string& l : t.labels) {
        item(l);
    }
    out += ']';
}

std::string labelList(const Thread& t)
{
    std::string out;
    appendLabelList(out, t);
    return out;
}

// Looks at the To field alone, so a viewer who is only in Cc gets an empty string. A sole
// recipient gets the double mark, one among several the single mark.
std::string personalFlag(const Message& last, const Viewer& v, bool unread)
{
    const auto to = parseAddressList(last.to);
    const bool mine = std::any_of(to.begin(), to.end(), [&](const Mailbox& b) { return isMe(b.address, v); });
    if (!mine) {
        return "";
    }
    return bold(to.size() == 1 ? "&raquo;" : "&rsaquo;", unread) + "&nbsp;";
}

// One thread array of a listing, written straight into the page.
void appendThreadEntry(std::string& out, const Thread& t, const Viewer& v)
{
    // Needs at least one message, since back() on an empty vector is undefined; renderThreadList
    // skips such threads before calling.
    const Message& last = t.messages.back();
    const bool unread = t.unread();
    std::string joined;
    for (const Message& m : t.messages) {
        for (const Attachment& a : m.attachments) {
            if (!joined.empty()) {
                joined += ',';
            }
            appendHtmlText(joined, a.filename);
        }
    }
    const std::string subject = t.subject.empty() ? "(no subject)" : t.subject;
    // The values are positional, twelve in all, and syntheticEntry builds the same order, so a
    // change here must be made there too. Text is HTML-escaped first, then wrapped in bold, then
    // encoded as a JavaScript string; escaping after bold would show the tags as text.
    out += '[';
    appendJsString(out, t.publicId);
    out += unread ? ",1," : ",0,";
    out += t.starred() ? "1," : "0,";
    appendJsString(out, bold(htmlText(shortDate(t.lastDate, v.now, v.minutesWest)), unread));
    out += ',';
    appendJsString(out, authorsHtml(t, v));
    out += ',';
    appendJsString(out, personalFlag(last, v, unread));
    out += ',';
    appendJsString(out, bold(htmlText(subject), unread));
    out += ',';
    appendJsString(out, snippetOf(last, 100));
    out += ',';
    appendLabelList(out, t);
    out += ',';
    appendJsString(out, joined);
    out += ',';
    appendJsString(out, last.publicId);
    out += ",0]";
}

// Everything derives from the row index, so a given row keeps its id, sender and subject between
// requests. Row 0 has both flags set, row 7 only the first, row 11 only the second, and senders
// repeat after 97 rows.
std::string syntheticEntry(std::int64_t i, const Viewer& v)
{
    const std::string id = publicIdFor(i + 1, 0x510e527fade682d1ULL);
    return PackPage::list({
        PackPage::str(id),
        PackPage::num(i % 7 == 0 ? 1 : 0),
        PackPage::num(i % 11 == 0 ? 1 : 0),
        PackPage::str(htmlText(shortDate(v.now - i * 60, v.now, v.minutesWest))),
        PackPage::str("<span id='_user_bulk" + std::to_string(i % 97) + "@example.org'>Bulk sender " +
                      std::to_string(i % 97) + "</span>"),
        PackPage::str(""),
        PackPage::str("Generated thread " + std::to_string(i + 1)),
        PackPage::str("Row " + std::to_string(i + 1) + " of a very large listing &hellip;"),
        PackPage::list({PackPage::str("^i")}),
        PackPage::str(""),
        PackPage::str(id),
        PackPage::num(0),
    });
}

std::string recipientsLine(const Message& m, const Viewer& v)
{
    auto boxes = parseAddressList(m.to);
    const auto cc = parseAddressList(m.cc);
    // Cc recipients follow the To recipients in one line, such as "to me, Bob"; with no recipients
    // the line stays empty.
    boxes.insert(boxes.end(), cc.begin(), cc.end());
    std::string line;
    for (const Mailbox& b : boxes) {
        line += (line.empty() ? "to " : ", ") + shortName(b, v);
    }
    return line;
}

} // namespace

PackPage::PackPage()
{
    out_ = "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"></head>"
           "<body><script><!--\n";
    pack("v", {str(kVersion)});
}

// Adds no separators: each element in the text must bring its own leading comma, unlike pack(),
// which writes them itself. The type goes out unescaped in both.
void PackPage::packJoined(std::string_view type, std::string_view elements)
{
    out_ += "D([\"";
    out_ += type;
    out_ += '"';
    out_ += elements;
    out_ += "]\n);\n";
}

void PackPage::pack(std::string_view type, const std::vector<std::string>& elements)
{
    out_ += "D([\"";
    out_ += type;
    out_ += '"';
    for (const std::string& e : elements) {
        out_ += ',';
        out_ += e;
    }
    out_ += "]\n);\n";
}

std::string PackPage::finish()
{
    out_ += "D(['e'])\n//--></script></body></html>\n";
    // Moves the buffer out, so the page must not be used after this call.
    return std::move(out_);
}

// Encodes for JavaScript only, so markup passes through and the caller must already have escaped
// plain text. html() does both steps.
std::string PackPage::str(std::string_view text)
{
    return jsString(text);
}

std::string PackPage::html(std::string_view text)
{
    return jsString(htmlText(text));
}

std::string PackPage::num(std::int64_t n)
{
    return std::to_string(n);
}

std::string PackPage::list(const std::vector<std::string>& items)
{
    // Two brackets plus one comma per item, which is one byte more than needed: two items of 3
    // bytes reserve 10 and use 9.
    std::size_t size = 2 + items.size();
    for (const std::string& item : items) {
        size += item.size();
    }
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) {
            out += ',';
        }
        out += items[i];
    }
    out += ']';
    return out;
}

// Like list(), but with a line break after each item and after the closing bracket; no items give
// "[]" and a break.
std::string PackPage::rows(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) {
            out += ',';
        }
        out += items[i];
        out += '\n';
    }
    out += "]\n";
    return out;
}

std::string snippetOf(const Message& m, std::size_t length)
{
    // Only the first length + 1 bytes decide the snippet.
    std::string stripped;
    // For HTML the view points into stripped, which is declared outside the expression so that it
    // outlives the view.
    const std::string_view plain = m.html ? std::string_view(stripped = stripTags(m.body)) : std::string_view(m.body);
    const std::string collapsed = collapsedText(plain, length + 1);
    if (collapsed.size() <= length) {
        return htmlText(trim(collapsed));
    }
    std::size_t cut = length;
    // Steps back while the first byte left out is a UTF-8 continuation byte, so no character is
    // split. With length 100 and a two-byte character at 99 and 100, the cut moves to 99.
    while (cut > 0 && (static_cast<unsigned char>(collapsed[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    // The limit applies before escaping, so the returned HTML can be longer than length.
    return htmlText(trim(collapsed.substr(0, cut))) + " &hellip;";
}

// Splits the rendered body into pieces of at most size bytes that join back to the exact text. The
// size must be at least 1, or pos would not advance. An empty body still yields one empty chunk.
std::vector<std::string> bodyChunks(const Message& m, std::size_t size)
{
    const std::string html = m.html ? htmlBody(m.body) : plainToHtml(m.body);
    std::vector<std::string> chunks;
    std::size_t pos = 0;
    while (html.size() - pos > size) {
        std::size_t cut = pos + size;
        std::size_t best = std::string::npos;
        // Looks backwards for a space, line break or tag end, but only in the upper half, so
        // chunks do not become tiny: from 0 with size 4096, k runs from 4096 down to 2049. The
        // break character stays in the earlier chunk.
        for (std::size_t k = cut; k > pos + size / 2; --k) {
            const char ch = html[k - 1];
            if (ch == ' ' || ch == '\n' || ch == '>') {
                best = k;
                break;
            }
        }
        if (best == std::string::npos) {
            // With no break found, the cut only avoids splitting a UTF-8 character; the bound of
            // pos + 1 keeps each chunk non-empty.
            while (cut > pos + 1 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            best = cut;
        }
        chunks.push_back(html.substr(pos, best - pos));
        pos = best;
    }
    chunks.push_back(html.substr(pos));
    return chunks;
}

std::string renderThreadList(const ListPage& page, const Viewer& viewer)
{
    PackPage p;
    // Only a size estimate to limit regrowth while rows are appended; a longer page still grows as
    // needed.
    p.reserve(4096 + 320 * static_cast<std::size_t>(std::max<std::int64_t>(
                               page.syntheticRows, static_cast<std::int64_t>(page.threads.size()))));
    const std::int64_t mb = page.storedBytes / (1024 * 1024);
    // Multiplies before dividing, since the integer quotient would otherwise be 0 below the full
    // 1000 MB. The result is cut, not rounded: 50 MB gives 5, 15 MB gives 1.
    const std::int64_t percent = page.storedBytes * 100 / (1000LL * 1024 * 1024);
    p.pack("qu", {PackPage::str(std::to_string(mb) + " MB"), PackPage::str("1000 MB"),
                  PackPage::str(std::to_string(percent) + "%"), PackPage::str("#006633")});
    p.pack("ds", {PackPage::num(page.inboxUnread), PackPage::num(0), PackPage::num(page.drafts), PackPage::num(0),
                  PackPage::num(page.spamUnread), PackPage::num(0)});
    std::vector<std::string> labels;
    for (const auto& [name, unread] : page.labels) {
        labels.push_back(PackPage::list({PackPage::str(name), PackPage::num(unread)}));
    }
    p.pack("ct", {PackPage::rows(labels)});
    // A positive syntheticRows replaces both counts, clears the estimate flag and takes the place
    // of the real threads below.
    const std::int64_t total = page.syntheticRows > 0 ? page.syntheticRows : page.total;
    const std::int64_t messages = page.syntheticRows > 0 ? page.syntheticRows : page.messages;
    p.pack("ts", {PackPage::num(page.start), PackPage::num(page.pageSize), PackPage::num(total),
                  PackPage::num(page.estimate && page.syntheticRows == 0 ? 1 : 0), PackPage::html(page.folder.title()),
                  PackPage::str(""), PackPage::num(messages)});
    if (!page.refusal.empty()) {
        p.pack("se", {PackPage::str(page.refusal), PackPage::num(0)});
    }
    // Adds a pack whose entry has two values instead of twelve, ahead of the real rows.
    if (page.shortPack) {
        p.pack("t", {PackPage::list({PackPage::str("00000000000000ff"), PackPage::num(1)}) + "\n"});
    }
    // The thread arrays are the pack's own elements, each closed by a line break.
    std::string entries;
    std::size_t count = 0;
    // Writes the gathered rows as one pack and resets for the next. Doing nothing at zero avoids
    // an empty pack when the row count is a multiple of 100; 250 rows give packs of 100, 100 and
    // 50.
    auto flush = [&] {
        if (count > 0) {
            p.packJoined("t", entries);
            entries.clear();
            count = 0;
        }
    };
    auto added = [&] {
        entries += '\n';
        if (++count == kThreadsPerPack) {
            flush();
        }
    };
    if (page.syntheticRows > 0) {
        for (std::int64_t i = 0; i < page.syntheticRows; ++i) {
            entries += ',';
            entries += syntheticEntry(i, viewer);
            added();
        }
    } else {
        for (const Thread& t : page.threads) {
            if (t.messages.empty()) {
                continue;
            }
            entries += ',';
            appendThreadEntry(entries, t, viewer);
            added();
        }
    }
    // Sends the last partial pack, which must precede the closing "te".
    flush();
    p.pack("te", {});
    return p.finish();
}

namespace {

// Writes a header pack, then an "mi" pack per message, each followed by its "mb" body chunks if
// the message is expanded, and a closing "ce". A thread without messages yields just the header
// and the close, plus the short pack if asked for.
std::string conversationPage(const Thread& t, const std::string& expandMessageId, const Viewer& v, bool shortPack,
                             bool expandAll)
{
    PackPage p;
    const std::string subject = t.subject.empty() ? "(no subject)" : t.subject;
    const std::string lastId = t.messages.empty() ? "" : t.messages.back().publicId;
    p.pack("cs",
           {PackPage::str(t.publicId), PackPage::html(subject), PackPage::str("<b>" + htmlText(subject) + "</b>"),
            PackPage::str(std::to_string(t.messages.size()) + (t.messages.size() == 1 ? " message" : " messages")),
            labelList(t), PackPage::list({PackPage::str(""), PackPage::str("")}), PackPage::num(0),
            PackPage::num(static_cast<std::int64_t>(t.messages.size())), PackPage::str(""), PackPage::str(lastId)});
    if (shortPack) {
        p.pack("mi", {PackPage::num(0), PackPage::num(0), PackPage::str("00000000000000ff")});
    }
    // An id that matches no message counts as no request, so the default choice of messages to
    // expand applies.
    const bool known = std::any_of(t.messages.begin(), t.messages.end(),
                                   [&](const Message& m) { return m.publicId == expandMessageId; });
    for (std::size_t i = 0; i < t.messages.size(); ++i) {
        const Message& m = t.messages[i];
        std::vector<std::string> attachments;
        for (const Attachment& a : m.attachments) {
            // Sizes round up to whole kilobytes: 1 byte and 1024 bytes both show 1k, 1025 shows
            // 2k.
            attachments.push_back(
                PackPage::list({PackPage::str(a.publicId), PackPage::html(a.filename), PackPage::html(a.contentType),
                                PackPage::str(std::to_string((a.size + 1023) / 1024) + "k")}));
        }
        const bool fromMe = isMe(m.fromAddress, v);
        const std::string domain = v.address.substr(v.address.find('@') + 1);
        // The "@" in front demands the whole domain: for example.org, neither notexample.org nor
        // mail.example.org matches.
        const bool senderKnown = fromMe || toLower(m.fromAddress).ends_with("@" + toLower(domain));
        // Bcc is filled in only when the viewer sent the message; for others it goes out empty,
        // which keeps the later positions in place.
        p.pack("mi", {PackPage::num(m.unread ? 1 : 0), PackPage::num(static_cast<std::int64_t>(i)),
                      PackPage::str(m.publicId), PackPage::num(m.starred ? 1 : 0), PackPage::str(m.refersTo),
                      PackPage::html(fromMe ? "me" : (m.fromName.empty() ? m.fromAddress : m.fromName)),
                      PackPage::html(m.fromAddress), PackPage::html(recipientsLine(m, v)),
                      PackPage::html(shortDate(m.date, v.now, v.minutesWest)), PackPage::html(m.to),
                      PackPage::html(m.cc), PackPage::html(fromMe ? m.bcc : ""), PackPage::html(m.replyTo),
                      PackPage::html(longDate(m.date, v.minutesWest)),
                      PackPage::html(m.subject.empty() ? "(no subject)" : m.subject), PackPage::str(snippetOf(m, 100)),
                      PackPage::list(attachments), PackPage::num(senderKnown ? 1 : 0), PackPage::num(0)});
        // A requested message opens alone, even if others are unread. Otherwise the unread ones
        // and the last open: of three with the second unread, the second and third.
        const bool expand =
            expandAll || (known ? m.publicId == expandMessageId : (m.unread || i + 1 == t.messages.size()));
        if (expand) {
            const auto chunks = bodyChunks(m, kChunkBytes);
            for (std::size_t k = 0; k < chunks.size(); ++k) {
                // The number is 1 while more chunks of this body follow and 0 on the last, so
                // three chunks carry 1, 1, 0.
                p.pack("mb", {jsString(chunks[k], Breaks::Removable), PackPage::num(k + 1 < chunks.size() ? 1 : 0)});
            }
        }
    }
    p.pack("ce", {});
    return p.finish();
}

} // namespace

std::string renderConversation(const Thread& t, const std::string& expandMessageId, const Viewer& v, bool shortPack)
{
    return conversationPage(t, expandMessageId, v, shortPack, false);
}

std::string renderPrintView(const Thread& t, const Viewer& v)
{
    // The empty id has no effect here, because expandAll opens each message before the id is
    // considered.
    return conversationPage(t, "", v, false, true);
}

std::string renderFrameset()
{
    // The frame sources are written with bare "&", as the pages of the time wrote them.
    return std::string("<html><head><title>Tarnbox Mail</title></head>\n"
                       "<frameset rows=\"100%,*\" border=\"0\">\n"
                       "<frame name=\"main\" src=\"/gmail?view=page&name=loading\" frameborder=\"0\" noresize>\n"
                       "<frame name=\"js\" src=\"/gmail?view=page&name=js&ver=") +
           kVersion +
           "\" frameborder=\"0\" noresize>\n"
           "</frameset></html>\n";
}

std::string renderScriptFrame()
{
    return "<html><head><title>Tarnbox Mail</title></head><body><script type=\"text/javascript\"><!--\n"
           "top.main.location.replace(\"/gmail?search=inbox&view=tl&start=0\");\n"
           "//--></script></body></html>\n";
}

// Wraps a single pack in a full page, with the version pack before it and the end call after it.
// Elements must already be encoded, for instance by PackPage::str or num.
std::string renderAnswer(std::string_view type, const std::vector<std::string>& elements)
{
    PackPage p;
    p.pack(type, elements);
    return p.finish();
}

} // namespace tarnbox::service
