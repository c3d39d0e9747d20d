#pragma once

#include "Failure.h"
#include "core/tbDM.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The answers of the mail service to a form: "ar" for a thread action (success flag, message),
// "sr" for a send (compose id, success flag, message, thread id).
namespace tarnbox::protocol {

// The scalar elements of the first data pack of the given type in a page: strings unescaped,
// numbers as written; none when the page holds no such pack. Throws std::runtime_error when the
// pack is there but is not a flat list of scalars.
std::optional<std::vector<std::string>> FindAnswerPack(std::string_view page, std::string_view type);

// How the service answered a form, judged from its answer pack alone: a form counts as done only
// when the pack says so, never because some page came back.
struct AnswerVerdict
{
    enum class Kind {
        Done,      // the answer pack reports success (with a success status)
        Refused,   // the answer pack reports failure: message is the service's
        Failed,    // no readable answer pack: message says what came back instead
        SignedOut, // the session is gone: 401, or the request ended on the sign-in box
    };
    Kind kind = Kind::Failed;
    Failure failure = Failure::None; // for Failed: HttpStatus or Unreadable
    std::string message;
};

// type is "ar" or "sr". url names the request's host in messages.
AnswerVerdict JudgeAnswer(const core::TDM& dm, const core::FetchedPage& page, std::string_view type,
                          std::string_view url);

} // namespace tarnbox::protocol
