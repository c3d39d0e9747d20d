#pragma once

#include "DataPackLines.h"
#include "DataPackTokenizer.h"
#include "core/CodePage.h"

#include <stop_token>
#include <string_view>

namespace tarnbox::protocol {

class ThreadRowSink;
class MessageRowSink;
class BodyLinesSink;

// Where the handlers put what they build. A null sink discards, but the handler still runs
// (and still fails on an entry that is too short).
struct PackSinks
{
    ThreadRowSink* threads = nullptr;   // "t" rows
    MessageRowSink* messages = nullptr; // "mi" rows
    BodyLinesSink* body = nullptr;      // "mb" lines
};

struct PackContext
{
    PackSinks sinks;
    core::CodePage codePage = core::CodePage::system(); // widens From, Sender and Receiver
};

// Tokenizes a data text and hands every entry to the handler of its type: "t" (thread rows),
// "cs" (conversation header, built and dropped), "mi" (message rows), "mb" (body lines).
// Other types are tokenized and ignored. Keeps its buffers between calls.
class DataPackParser
{
public:
    explicit DataPackParser(PackContext context);
    ~DataPackParser();
    DataPackParser(const DataPackParser&) = delete;
    DataPackParser& operator=(const DataPackParser&) = delete;

    void parse(std::string_view data, std::string_view type);
    // parse("[" + payload + "]", type), or with the payload's first character dropped.
    void parseWrapped(std::string_view payload, bool dropFirstCharacter, std::string_view type);

private:
    struct Dispatch;
    PackContext context_;
    DataPackTokenizer tokenizer_;
};

// One data text with one fresh parser.
void ParseDataPack(std::string_view data, std::string_view type, const PackContext& context);

// Which of the packs that make a page what it is a parse met (skipped ones included).
struct SeenPacks
{
    bool listSummary = false;  // "ts"
    bool threads = false;      // "t"
    bool conversation = false; // "cs"
};

// Parses every line that matches the line pattern. wrapThreadPacks: a "t" payload loses its first
// character before it is wrapped (the thread list). onlyType: when not empty, other types are skipped.
// Stops between packs once stop is requested. Returns how many lines matched the pattern.
std::size_t ParseDataPackLines(const DataPackLines& lines, DataPackParser& parser, bool wrapThreadPacks,
                               std::string_view onlyType = {}, std::stop_token stop = {}, SeenPacks* seen = nullptr);

} // namespace tarnbox::protocol
