#pragma once

#include "ElementList.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarnbox::protocol {

// Whether the text being collected is emptied after an entry of a type has been dispatched:
// emptied after "t", "cs" and "mi", kept after "mb" and every type without a handler.
enum class CurrentAfterEntry { Empty, Keep };
CurrentAfterEntry CurrentAfterEntryFor(std::string_view type) noexcept;

// Receives every entry that the tokenizer closes at depth 0.
class EntryHandler
{
public:
    virtual ~EntryHandler() = default;
    virtual void onEntry(ElementList& elements) = 0;
};

// The data-pack tokenizer on its own, reusable across calls so that its buffers are kept.
class DataPackTokenizer
{
public:
    void run(std::string_view data, CurrentAfterEntry after, EntryHandler& handler);
    // The same as run("[" + body + "]", ...), without building that text.
    void runWrapped(std::string_view body, CurrentAfterEntry after, EntryHandler& handler);

private:
    void feed(std::string_view text, std::size_t offset, std::size_t length, CurrentAfterEntry after,
              EntryHandler& handler);
    void structural(char c, CurrentAfterEntry after, EntryHandler& handler);

    ElementList elements_;
    std::string current_;
    int depth_ = 0;
    bool inQuote_ = false;
};

// One run of the tokenizer with a callback per dispatched entry.
void TokenizeDataPack(std::string_view data, CurrentAfterEntry after, const std::function<void(ElementList&)>& onEntry);

} // namespace tarnbox::protocol
