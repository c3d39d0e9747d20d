/*
 * Creates a local certificate authority and a server certificate signed by it, then writes the
 * results as PEM files. Keys and certificates are first built in memory, so an OpenSSL failure
 * leaves existing files untouched. Each file then goes through a temporary name, with ca.pem
 * written last. Owning pointers free the OpenSSL objects when a step throws.
 */
#include "service/Certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarnbox::service {

namespace {

namespace fs = std::filesystem;

// Taking the free function as a template argument lets one type serve each OpenSSL object below
// without storing a function pointer.
template <auto Free> struct Deleter
{
    template <typename T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Callers chain steps with "&&", so a failed allocation stops the chain before its null pointer is
// used.
void check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("cannot make the certificates: ") + what + " failed");
    }
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context gives OpenSSL both certificates, from which it works out values such as "hash" and
// "keyid:always". X509_add_ext stores a copy, so ext is still freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "an extension");
}

// A certificate for key named CN=commonName, valid from an hour ago for ten years. With no issuer it
// signs itself.
Cert newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    check(cert != nullptr && X509_set_version(cert.get(), 2) == 1, "X509_new");
    // With 127 bits the number is not negative and fits in 16 bytes without an extra sign byte.
    const Number serial(BN_new());
    check(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "the serial number");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600) != nullptr,
          "the validity");
    // Points into cert, which keeps ownership, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                     -1, 0) == 1,
          "the name");
    check(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1 &&
              X509_set_pubkey(cert.get(), key) == 1,
          "the issuer");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    // The public key must already be set, as "hash" is computed from it. The CA needs this
    // identifier too, because the server certificate's "keyid:always" copies it from the issuer.
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against this list, so serving under another name needs an entry
        // here.
        addExtension(cert.get(), signer, NID_subject_alt_name,
                     "DNS:accounts.localhost,DNS:mail.localhost,DNS:localhost,IP:127.0.0.1");
    }
    // The signature covers everything set above, so it must come last. X509_sign returns the
    // signature's size, hence the test for more than zero.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Writes a PEM file under a temporary name with the given mode, synced, then renames it into place.
template <typename Write> void writePem(const fs::path& path, mode_t mode, Write write)
{
    // Sits beside the target so that the rename stays within one file system and replaces it in
    // one step. A leftover from an interrupted run is removed first, since O_EXCL refuses an
    // existing file.
    const fs::path part = path.string() + ".part";
    ::unlink(part.c_str());
    // The mode applies from creation, so the private key does not pass through a moment of wider
    // access.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + part.string());
    }
    // On success the stream owns fd and fclose closes it; on failure fd must be closed by hand.
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "cannot write " + part.string());
    }
    // The flush hands stdio's buffer to the kernel, and fsync can then force it to disk; the other
    // order would miss buffered bytes.
    const bool written = write(file) == 1 && std::fflush(file) == 0 && ::fsync(fd) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(part.c_str(), path.c_str()) != 0) {
        ::unlink(part.c_str());
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

// One missing file remakes the whole set: the server key must match its certificate, and the CA
// key is not kept to sign another. A file that cannot be examined counts as missing, and the
// folder itself must already exist.
bool EnsureCertificates(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (fs::is_regular_file(folder / "ca.pem", ec) && fs::is_regular_file(folder / "server.pem", ec) &&
        fs::is_regular_file(folder / "server.key", ec)) {
        return false;
    }
    const Key caKey = newKey();
    const Cert ca = newCert(caKey.get(), "Tarnbox Local CA", nullptr, nullptr);
    const Key serverKey = newKey();
    const Cert server = newCert(serverKey.get(), "localhost", ca.get(), caKey.get());

    // The null cipher and passphrase write the key unencrypted, so its file mode is what restricts
    // access.
    writePem(folder / "server.key", 0600,
             [&](FILE* f) { return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    writePem(folder / "server.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    // Last: its presence marks a complete set.
    writePem(folder / "ca.pem", 0644, [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    return true;
}

} // namespace tarnbox::service
