#pragma once
// The mail service's data pages: D([...]); packs inside a script block, one line break after
// each closing bracket, in the element positions the reader relies on.
#include "service/Store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::service {

class PackPage
{
public:
    PackPage();
    // One pack of the given type with already-formatted literals.
    void pack(std::string_view type, const std::vector<std::string>& elements);
    // One pack whose elements are already joined, each with its leading comma.
    void packJoined(std::string_view type, std::string_view elements);
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    std::string finish();

    static std::string str(std::string_view text);
    static std::string html(std::string_view text); // text shown as HTML, escaped
    static std::string num(std::int64_t n);
    static std::string list(const std::vector<std::string>& items);
    // Arrays of a list pack, each followed by a line break.
    static std::string rows(const std::vector<std::string>& items);

private:
    std::string out_;
};

struct Viewer
{
    std::int64_t accountId = 0;
    std::string address; // NAME@DOMAIN, to tell "me" apart
    std::int64_t now = 0;
    int minutesWest = 0;
};

struct ListPage
{
    Folder folder;
    std::int64_t start = 0;
    std::int64_t pageSize = 50;
    std::int64_t total = 0;
    bool estimate = false;     // the total is "about": ts position 3
    std::int64_t messages = 0; // of the threads counted in total
    std::vector<Thread> threads;
    std::int64_t inboxUnread = 0;
    std::int64_t spamUnread = 0;
    std::int64_t drafts = 0;
    std::int64_t storedBytes = 0;
    std::vector<std::pair<std::string, std::int64_t>> labels;
    std::string refusal;            // a search not understood: the reader's message, in an "se" pack
    bool shortPack = false;         // fault: an entry too short for its reader
    std::int64_t syntheticRows = 0; // fault: this many generated threads instead of the real ones
};

std::string renderThreadList(const ListPage& page, const Viewer& viewer);

// The conversation: one cs, one mi per message, mb chunks for the expanded messages.
std::string renderConversation(const Thread& thread, const std::string& expandMessageId, const Viewer& viewer,
                               bool shortPack);

// The print view: the same packs with every message's body.
std::string renderPrintView(const Thread& thread, const Viewer& viewer);

// The mail application after sign-in: a frameset with the main frame and the "js" frame.
std::string renderFrameset();
std::string renderScriptFrame();

// A small page holding one answer pack ("ar" for actions, "sr" for sends).
std::string renderAnswer(std::string_view type, const std::vector<std::string>& elements);

// The body of a message as HTML cut into chunks of about `size` bytes at blanks or tag ends.
std::vector<std::string> bodyChunks(const Message& m, std::size_t size);

std::string snippetOf(const Message& m, std::size_t length);

} // namespace tarnbox::service
