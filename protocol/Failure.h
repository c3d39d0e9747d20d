#pragma once

#include <stdexcept>

namespace tarnbox::protocol {

// A page of the mail service holding data packs, but not the ones a page of its kind is made of
// (a listing without its "ts" and without any "t", a conversation without its "cs"): a cut or
// foreign page, never an empty folder.
class PageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Why a request to the services gave nothing usable.
enum class Failure {
    None,
    Unreachable, // no answer arrived (name resolution, connection, TLS, cut off)
    HttpStatus,  // an answer with an HTTP error status
    Unreadable,  // an answer that cannot be read (not UTF-8, its answer pack missing or malformed, too
                 // large or too slow to arrive in full)
};

} // namespace tarnbox::protocol
