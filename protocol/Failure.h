#pragma once

namespace tarnbox::protocol {

// Why a request to the services gave nothing usable.
enum class Failure {
    None,
    Unreachable, // no answer arrived (name resolution, connection, TLS, cut off)
    HttpStatus,  // an answer with an HTTP error status
    Unreadable,  // an answer that cannot be read (not UTF-8, its answer pack missing or malformed)
};

} // namespace tarnbox::protocol
