#pragma once

// The data-pack tokenizer against the character-by-character one in tests/protocol, for the fuzz
// targets that feed it: in place and wrapped, emptying and keeping the collected text, both must hand
// over the same entries byte for byte. The tokenizer is reused across inputs, as a page's parser
// reuses it.
#include "protocol/DataPackTokenizer.h"
#include "tests/protocol/NaiveTokenizer.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnbox::testing {

// Aborts (a finding) when the two tokenizers disagree on these bytes.
inline void CheckTokenizerAgrees(std::string_view bytes)
{
    static protocol::DataPackTokenizer tokenizer;
    const std::string wrappedText = "[" + std::string(bytes) + "]";
    for (const auto after : {protocol::CurrentAfterEntry::Empty, protocol::CurrentAfterEntry::Keep}) {
        EntryRecorder plain, wrapped;
        tokenizer.run(bytes, after, plain);
        tokenizer.runWrapped(bytes, after, wrapped);
        if (plain.entries != NaiveTokenize(bytes, after) || wrapped.entries != NaiveTokenize(wrappedText, after))
            std::abort();
    }
}

} // namespace tarnbox::testing
