/*
 * Reads one saved page, runs it through the protocol loaders or the tokenizer, and prints the
 * result as one JSON value per line. RunInspect checks the arguments, picks the input and hands
 * the loaders a JsonSinks, whose overrides print the rows and body lines. For a thread list the
 * body lines wait in memory until finish() prints them, so finish() has to run after success and
 * after an error. The tokens command bypasses the sinks and prints each entry as an array through
 * TokenPrinter.
 */
#include "Inspect.h"

#include "core/CodePage.h"
#include "core/Transfer.h"
#include "protocol/ConversationLoad.h"
#include "protocol/DataPack.h"
#include "protocol/Listing.h"
#include "protocol/Sinks.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarnbox::tools {

namespace {

constexpr const char* kUsage = "usage: tarnbox-inspect threads [FILE]\n"
                               "       tarnbox-inspect conversation [FILE]\n"
                               "       tarnbox-inspect tokens TYPE [FILE]\n"
                               "FILE is a saved page (no FILE or \"-\": standard input).\n";

std::string readAll(const std::string& path, std::istream& in)
{
    // Standard input is whatever stream the caller passed in, and it is read to its end before
    // anything is parsed.
    if (path.empty() || path == "-")
        return {std::istreambuf_iterator<char>(in), {}};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(file), {}};
    if (file.bad())
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

const char* jsonBool(bool value)
{
    return value ? "true" : "false";
}

// Prints rows as they arrive; a thread-list load prints its body lines after its rows.
class JsonSinks final : public protocol::ThreadRowSink,
                        public protocol::MessageRowSink,
                        public protocol::BodyLinesSink,
                        public protocol::StatusTextSink
{
public:
    JsonSinks(std::ostream& out, const core::CodePage& codePage, bool bodyLast)
        : out_(out), codePage_(codePage), bodyLast_(bodyLast)
    {}

    void appendThreadRow(protocol::ThreadRow row) override
    {
        // The sender name is UTF-16 and goes through wide(); the other text fields are code-page
        // bytes and go through text(). Both return a quoted, escaped string, so no quotes are
        // written around them here.
        out_ << R"({"kind":"thread","threadId":)" << text(row.ThreadId) << R"(,"from":)" << wide(row.From)
             << R"(,"subject":)" << text(row.Subject) << R"(,"snippet":)" << text(row.Snippet) << R"(,"date":)"
             << text(row.Date) << R"(,"unread":)" << jsonBool(row.Unread) << R"(,"starred":)" << jsonBool(row.Starred)
             << R"(,"hasAttachments":)" << jsonBool(row.HasAttachments) << "}\n";
    }

    void appendMessageRow(protocol::MessageRow row) override
    {
        out_ << R"({"kind":"message","messageId":)" << text(row.MessageId) << R"(,"sender":)" << wide(row.Sender)
             << R"(,"receiver":)" << wide(row.Receiver) << R"(,"subject":)" << text(row.Subject) << R"(,"snippet":)"
             << text(row.Snippet) << R"(,"date":)" << text(row.Date) << R"(,"starred":)" << jsonBool(row.Starred)
             << R"(,"hasAttachments":)" << jsonBool(row.HasAttachments) << R"(,"unread":)" << jsonBool(row.Unread)
             << "}\n";
    }

    void appendBodyLine(std::string line) override
    {
        // With bodyLast_ unset the line goes out at once and keeps its place among the rows.
        if (bodyLast_)
            pendingBody_.push_back(std::move(line));
        else
            printBody(line);
    }

    void setStatusText(const std::string&) override {}

    // The body lines held back until the rows are out (also after an error).
    void finish()
    {
        for (const auto& line : pendingBody_)
            printBody(line);
        // Cleared so that a second call does not print the lines again.
        pendingBody_.clear();
    }

private:
    std::string text(const std::string& codePageText) const { return JsonString(codePage_.toUtf8(codePageText)); }
    std::string wide(const std::u16string& wideText) const
    {
        // The name passes through the code page first, so it appears as that page can represent
        // it.
        return JsonString(codePage_.toUtf8(codePage_.fromUtf16(wideText)));
    }
    void printBody(const std::string& line) { out_ << R"({"kind":"body","text":)" << text(line) << "}\n"; }

    std::ostream& out_;
    const core::CodePage& codePage_;
    bool bodyLast_;
    std::vector<std::string> pendingBody_;
};

struct TokenPrinter final : protocol::EntryHandler
{
    std::ostream& out;
    const core::CodePage& codePage;
    TokenPrinter(std::ostream& o, const core::CodePage& c) : out(o), codePage(c) {}

    void onEntry(protocol::ElementList& elements) override
    {
        out << '[';
        // The comma goes before every element but the first, so two elements give ["a","b"] and
        // none give [].
        for (std::size_t i = 0; i < elements.size(); ++i)
            out << (i ? "," : "") << JsonString(codePage.toUtf8(elements[i]));
        out << "]\n";
    }
};

} // namespace

std::string JsonString(std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            char32_t cp = 0;
            const std::size_t n = core::DecodeUtf8(utf8, i, cp);
            // Just one byte is skipped after a failed decode, so valid text right after it is
            // still read, and each such byte gets its own mark.
            if (n == 0) {
                core::AppendUtf8(out, 0xFFFD);
                ++i;
            } else {
                out.append(utf8.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

int RunInspect(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    const std::string command = args.empty() ? "" : args[0];
    const bool tokens = command == "tokens";
    const std::size_t fileAt = tokens ? 2 : 1;
    // tokens needs its TYPE, so it takes two or three arguments; the others take one or two. This
    // bound also makes args[1] valid further down. No arguments leave an empty command, which
    // fails the first test.
    if ((command != "threads" && command != "conversation" && !tokens) || args.size() < fileAt ||
        args.size() > fileAt + 1) {
        err << kUsage;
        return 2;
    }
    const std::string path = args.size() > fileAt ? args[fileAt] : "";
    const core::CodePage codePage = core::CodePage::system();
    JsonSinks sinks(out, codePage, command == "threads");
    try {
        // Read back as a fetched page is: strict UTF-8, line breaks gone.
        const std::string text = core::ResponseToText(readAll(path, in), codePage);
        if (command == "threads") {
            // The same object fills all four roles, so rows and body lines share one stream and
            // one order.
            protocol::LoadThreadListPage(text, protocol::LoadSinks{&sinks, &sinks, &sinks, &sinks}, codePage);
        } else if (command == "conversation") {
            protocol::LoadConversationPage(text, protocol::LoadSinks{&sinks, &sinks, &sinks, &sinks}, codePage);
        } else {
            TokenPrinter printer(out, codePage);
            protocol::DataPackTokenizer tokenizer;
            tokenizer.run(text, protocol::CurrentAfterEntryFor(args[1]), printer);
        }
        sinks.finish();
        // Flushing first brings a failed write, such as a full disk, into the stream state that
        // decides the exit code.
        out.flush();
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        // Rows printed before the failure stay; held body lines follow, and the flush puts them
        // out ahead of the message on err.
        sinks.finish();
        out.flush();
        err << "tarnbox-inspect: " << e.what() << '\n';
        return 1;
    }
}

} // namespace tarnbox::tools
