#pragma once

#include "core/CodePage.h"
#include "protocol/Contacts.h"
#include "protocol/MessageCards.h"
#include "protocol/tbComponent.h"

#include <string>
#include <string_view>

// The JSON lines the tools print: one object per row or body line, named by "kind".
namespace tarnbox::tools {

// UTF-8 text as a JSON string with its quotes; invalid sequences become U+FFFD.
std::string JsonString(std::string_view utf8);

// {"kind":"thread",...}, {"kind":"message",...} and {"kind":"body","text":...}, each with its line
// break. Text fields are code-page text, printed as UTF-8.
std::string ThreadJsonLine(const protocol::ThreadRow& row, const core::CodePage& codePage);
std::string MessageJsonLine(const protocol::MessageRow& row, const core::CodePage& codePage);
std::string BodyJsonLine(std::string_view line, const core::CodePage& codePage);
// {"kind":"card","messageId":...,"from":...,"address":...,"to":...,"cc":...,"date":...,"attachments":[...]}
std::string CardJsonLine(const protocol::MessageCard& card, const core::CodePage& codePage);
// {"kind":"action","threadId":...,"done":true|false,"message":...}
std::string ActionJsonLine(std::string_view threadId, bool done, std::string_view message,
                           const core::CodePage& codePage);

// {"kind":"contact","name":...,"address":...,"mailed":N,"lastMailed":UNIX} ("lastMailed" left out
// when never mailed)
std::string ContactJsonLine(const protocol::Contact& contact, const core::CodePage& codePage);

} // namespace tarnbox::tools
