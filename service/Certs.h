#pragma once

#include <filesystem>

namespace tarnbox::service {

// Makes ca.pem, server.pem and server.key in folder unless ca.pem, server.pem and server.key are
// all there already. The CA's own key is thrown away once it has signed the server certificate,
// so nothing else can ever be signed by it. server.key is written user-only. Returns whether it
// made them; throws std::runtime_error when OpenSSL or the file system fails.
bool EnsureCertificates(const std::filesystem::path& folder);

} // namespace tarnbox::service
