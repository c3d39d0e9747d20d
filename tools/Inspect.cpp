#include "Inspect.h"

#include "JsonLines.h"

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

    void appendThreadRow(protocol::ThreadRow row) override { out_ << ThreadJsonLine(row, codePage_); }

    void appendMessageRow(protocol::MessageRow row) override { out_ << MessageJsonLine(row, codePage_); }

    void appendBodyLine(std::string line) override
    {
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
        pendingBody_.clear();
    }

private:
    void printBody(const std::string& line) { out_ << BodyJsonLine(line, codePage_); }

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
        for (std::size_t i = 0; i < elements.size(); ++i)
            out << (i ? "," : "") << JsonString(codePage.toUtf8(elements[i]));
        out << "]\n";
    }
};

} // namespace

int RunInspect(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    const std::string command = args.empty() ? "" : args[0];
    const bool tokens = command == "tokens";
    const std::size_t fileAt = tokens ? 2 : 1;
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
            protocol::LoadThreadListPage(text, protocol::LoadSinks{&sinks, &sinks, &sinks, &sinks}, codePage);
        } else if (command == "conversation") {
            protocol::LoadConversationPage(text, protocol::LoadSinks{&sinks, &sinks, &sinks, &sinks}, codePage);
        } else {
            TokenPrinter printer(out, codePage);
            protocol::DataPackTokenizer tokenizer;
            tokenizer.run(text, protocol::CurrentAfterEntryFor(args[1]), printer);
        }
        sinks.finish();
        out.flush();
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        sinks.finish();
        out.flush();
        err << "tarnbox-inspect: " << e.what() << '\n';
        return 1;
    }
}

} // namespace tarnbox::tools
