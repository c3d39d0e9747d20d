#pragma once

#include "ElementList.h"

#include <cstdint>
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
//
// It reads the data text 64 bytes at a time: one pass of vector compares gives bit masks of the
// quotes, backslashes and brackets and commas, the escapes and the quoted stretches are worked
// out on those masks, and only the characters that end or cut an element are then visited. The
// text between them is taken as a span of the data text and copied once, into its element.
class DataPackTokenizer
{
public:
    void run(std::string_view data, CurrentAfterEntry after, EntryHandler& handler);
    // The same as run("[" + body + "]", ...), without building that text.
    void runWrapped(std::string_view body, CurrentAfterEntry after, EntryHandler& handler);

private:
    void start();
    // data stands at position offset of a data text of the given length.
    void feed(std::string_view data, std::size_t offset, std::size_t length, CurrentAfterEntry after,
              EntryHandler& handler);
    void keepStructural(const char* p, std::size_t j, std::size_t before, std::size_t after, std::size_t& k);
    void closeBracketOutside(CurrentAfterEntry after, EntryHandler& handler); // a "]" not read from the text

    // The text being collected: a span of the data text for as long as it is one, else a copy.
    void append(const char* from, std::size_t size)
    {
        if (size == 0)
            return;
        if (!copied_) {
            if (spanSize_ == 0) {
                span_ = from;
                spanSize_ = size;
                return;
            }
            if (span_ + spanSize_ == from) {
                spanSize_ += size;
                return;
            }
            current_.assign(span_, spanSize_);
            copied_ = true;
        }
        current_.append(from, size);
    }
    void appendChar(char c);
    void clearText()
    {
        spanSize_ = 0;
        if (copied_) {
            current_.clear();
            copied_ = false;
        }
    }

    ElementList elements_;
    const char* span_ = nullptr;
    std::size_t spanSize_ = 0;
    bool copied_ = false;
    std::string current_; // the text, once it is no longer one span
    int depth_ = 0;
    bool inQuote_ = false;
    std::uint64_t escapedCarry_ = 0; // the next block's first character is escaped
};

// One run of the tokenizer with a callback per dispatched entry.
void TokenizeDataPack(std::string_view data, CurrentAfterEntry after, const std::function<void(ElementList&)>& onEntry);

} // namespace tarnbox::protocol
