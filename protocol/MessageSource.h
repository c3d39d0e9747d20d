#pragma once

#include <string>
#include <string_view>

// The two views of one message beyond the conversation page: an attachment's bytes and the
// message's source.
namespace tarnbox::protocol {

// MailBaseURL + "?view=att&attid=<attachment id>&th=<message id>&disp=attd", ids percent-encoded.
std::string AttachmentAddress(std::string_view mailBaseUrl, std::string_view messageId, std::string_view attachmentId);

// MailBaseURL + "?view=om&th=<message id>", the id percent-encoded.
std::string OriginalAddress(std::string_view mailBaseUrl, std::string_view messageId);

// A file name from a page made harmless to write inside a chosen folder: path separators, control
// characters and every leading dot become "_" (so ".." is "__"), and what is left is cut to 200
// bytes (at a UTF-8 boundary). Never empty: an empty name becomes "attachment".
std::string SafeFileName(std::string_view name);

} // namespace tarnbox::protocol
