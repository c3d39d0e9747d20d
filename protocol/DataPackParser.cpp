#include "DataPackParser.h"

#include "tbComponent.h"

#include <utility>

namespace tarnbox::protocol {

struct DataPackParser::Dispatch final : EntryHandler
{
    enum class Kind { Thread, Header, Message, Body };
    Kind kind;
    // Refers to the parser's context_, so a Dispatch must not outlive its parser.
    const PackContext& context;

    Dispatch(Kind k, const PackContext& c) : kind(k), context(c) {}

    void onEntry(ElementList& elements) override
    {
        switch (kind) {
        case Kind::Thread:
            AddThreadRow(elements, context.sinks.threads, context.codePage);
            break;
        case Kind::Header:
            (void)ReadConversationHeader(elements); // nothing reads the header
            break;
        case Kind::Message:
            AddMessageRow(elements, context.sinks.messages, context.codePage);
            break;
        case Kind::Body:
            AddBodyLine(elements, context.sinks.body);
            break;
        }
    }
};

DataPackParser::DataPackParser(PackContext context) : context_(std::move(context)) {}
DataPackParser::~DataPackParser() = default;

void DataPackParser::parse(std::string_view data, std::string_view type)
{
    Dispatch::Kind kind;
    if (type == "t")
        kind = Dispatch::Kind::Thread;
    else if (type == "cs")
        kind = Dispatch::Kind::Header;
    else if (type == "mi")
        kind = Dispatch::Kind::Message;
    else if (type == "mb")
        kind = Dispatch::Kind::Body;
    else
        return; // tokenizing a type without a handler has no effect at all
    Dispatch dispatch(kind, context_);
    tokenizer_.run(data, CurrentAfterEntryFor(type), dispatch);
}

void DataPackParser::parseWrapped(std::string_view payload, bool dropFirstCharacter, std::string_view type)
{
    if (type != "t" && type != "cs" && type != "mi" && type != "mb")
        return; // tokenizing a type without a handler has no effect at all
    const auto kind = type == "t"    ? Dispatch::Kind::Thread
                      : type == "cs" ? Dispatch::Kind::Header
                      : type == "mi" ? Dispatch::Kind::Message
                                     : Dispatch::Kind::Body;
    // The wrapper's "[" takes the place of the dropped one: payload [1,2],[3,4] is read as
    // [1,2],[3,4]], so each row closes at depth 0 and is dispatched by itself. Undropped, the rows
    // would close at depth 1 and stay text of one entry.
    if (dropFirstCharacter && !payload.empty())
        payload.remove_prefix(1);
    Dispatch dispatch(kind, context_);
    tokenizer_.runWrapped(payload, CurrentAfterEntryFor(type), dispatch);
}

void ParseDataPack(std::string_view data, std::string_view type, const PackContext& context)
{
    DataPackParser parser(context);
    parser.parse(data, type);
}

std::size_t ParseDataPackLines(const DataPackLines& lines, DataPackParser& parser, bool wrapThreadPacks,
                               std::string_view onlyType, std::stop_token stop, SeenPacks* seen)
{
    std::size_t matched = 0;
    for (std::size_t i = 0; i < lines.size() && !stop.stop_requested(); ++i) {
        const auto pack = MatchDataPackLine(lines[i]);
        if (!pack)
            continue;
        ++matched;
        if (seen) {
            seen->listSummary = seen->listSummary || pack->type == "ts";
            seen->threads = seen->threads || pack->type == "t";
            seen->conversation = seen->conversation || pack->type == "cs";
        }
        if (!onlyType.empty() && pack->type != onlyType)
            continue;
        parser.parseWrapped(pack->payload, wrapThreadPacks && pack->type == "t", pack->type);
    }
    return matched;
}

} // namespace tarnbox::protocol
