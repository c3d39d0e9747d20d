#pragma once

// A second data-pack tokenizer, written character by character with no look-ahead tricks, as
// an oracle for DataPackTokenizer (which reads 64-byte blocks through bit masks). Shared by the
// protocol tests and the page fuzz target.
#include "protocol/DataPackTokenizer.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbox::testing {

// Every element list handed to the handler, in order.
using TokenEntries = std::vector<std::vector<std::string>>;

inline TokenEntries NaiveTokenize(std::string_view data, protocol::CurrentAfterEntry after)
{
    TokenEntries entries;
    std::vector<std::string> list;
    std::string current;
    int depth = 0;
    bool inQuote = false;
    const std::size_t n = data.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        switch (c) {
        case '\\':
            // Read as an escape only with three more characters behind it; otherwise just dropped.
            if (i + 3 < n) {
                const char next = data[i + 1];
                if (next == '\\' || next == '"' || next == '\'') {
                    current += next;
                    ++i;
                } else if (next == 'n' || next == 'r') {
                    current += '\\';
                    current += next;
                    ++i;
                }
            }
            break;
        case '"':
            inQuote = !inQuote;
            break;
        case '[':
            if (inQuote) {
                current += c;
            } else {
                if (depth == 0)
                    list.clear();
                else
                    current += c;
                ++depth;
            }
            break;
        case ']':
            if (inQuote) {
                current += c;
            } else {
                --depth;
                current += c;
                if (depth == 0) {
                    entries.push_back(list);
                    if (after == protocol::CurrentAfterEntry::Empty)
                        current.clear();
                }
            }
            break;
        case ',':
            if (inQuote) {
                current += c;
            } else if (depth != 0) {
                list.push_back(std::move(current));
                current.clear();
            }
            break;
        default:
            current += c;
            break;
        }
    }
    return entries;
}

// Records what DataPackTokenizer hands over, in the oracle's shape.
struct EntryRecorder final : protocol::EntryHandler
{
    TokenEntries entries;
    void onEntry(protocol::ElementList& elements) override { entries.push_back(elements.toVector()); }
};

} // namespace tarnbox::testing
