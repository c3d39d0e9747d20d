#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbox::core {

class CodePage;

// Which of a transfer's bounds ended it, if any.
enum class TransferLimit { None, Size, Time };

// A transfer that failed at the network or TLS level (or was aborted): never an empty page.
class TransferError : public std::runtime_error
{
public:
    TransferError(std::string host, std::string reason, int curlCode, bool connectPhase);
    // A transfer ended by one of its bounds; the message is said as it stands ("The mail service
    // sent more than 64 MB.").
    TransferError(std::string host, std::string reason, TransferLimit limit, std::string message);
    const std::string& host() const { return host_; }
    const std::string& reason() const { return reason_; }
    int curlCode() const { return curlCode_; }
    // True when the request cannot have reached the server (resolve, connect, TLS handshake).
    bool connectPhase() const { return connectPhase_; }
    TransferLimit limit() const { return limit_; }

private:
    std::string host_, reason_;
    int curlCode_;
    bool connectPhase_;
    TransferLimit limit_ = TransferLimit::None;
};

// A transfer stopped on request (a stop token, or a progress callback answering false). Nothing
// of its answer is delivered.
class TransferCancelled : public std::runtime_error
{
public:
    explicit TransferCancelled(const std::string& host) : std::runtime_error("Transfer to " + host + " cancelled") {}
};

// A response that is not valid UTF-8 ("Invalid UTF-8 encoding").
class EncodingError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One part of a multipart/form-data post.
struct FormPart
{
    std::string name;
    std::string data;        // the part's bytes (ignored when filePath is set)
    std::string filePath;    // send this file's content
    std::string fileName;    // the file name the part announces
    std::string contentType; // empty: libcurl's default
};

struct TransferRequest
{
    std::string url;
    bool post = false;
    bool includeHeaders = false;
    std::string postFields;          // sent only when post is true; empty turns the request into a GET
    std::vector<FormPart> multipart; // non-empty: a multipart post (post and postFields are ignored)
    std::string referer;             // empty: none sent
    std::string cookie;              // sent verbatim as the Cookie header; empty: none
    std::string userAgent;           // empty: no User-Agent header at all
    bool reportProgress = true;
    bool followRedirects = true; // false: a redirect is the answer, its headers and body kept
    bool stayOnHost = false;     // true: a redirect to another host is a failure (the sign-in post)
    long timeoutSeconds = 0;     // whole-transfer cap; 0: none (the low-speed abort still applies)
    // A page of the session (sign-in, listing, conversation, action answer): ends once it has taken
    // longer than TlsSettings::pageTimeLimit, however steadily it trickles in.
    bool sessionPage = false;
};

struct TransferProgress
{
    std::int64_t downloadTotal = 0, downloadNow = 0, uploadTotal = 0, uploadNow = 0;
};

// One "Set-Cookie" header as it arrived, with the host of the answer that carried it.
struct SetCookieHeader
{
    std::string host; // lower case, no port
    std::string line; // the header line as received, without its line break
    friend bool operator==(const SetCookieHeader&, const SetCookieHeader&) = default;
};

struct RawResponse
{
    std::string bytes;    // as received; with header capture, every status and header line of the chain first
    long status = 0;      // final HTTP status
    std::string finalUrl; // the address that gave the final answer, after redirects
    std::vector<SetCookieHeader> setCookies = {}; // of every answer in the chain, in order
};

// Called on the transfer's thread; answering false aborts the transfer (TransferCancelled).
using ProgressCallback = std::function<bool(const TransferProgress&)>;

// The seam every network request goes through: libcurl in the program, a recording fake in tests.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    // Throws TransferError when no answer arrived in full, TransferCancelled once stop is requested
    // (promptly, even while the server is silent). Exceptions of the progress callback abort the
    // transfer and pass on once it has ended.
    virtual RawResponse perform(const TransferRequest& request, const ProgressCallback& progress,
                                std::stop_token stop) = 0;
};

// The largest answer read: far above any real page (a 100,000-thread listing page is about 3 MB,
// a conversation with a long thread a few MB), yet small enough that a flood cannot exhaust memory.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;
// How long one page of the session may take in all: a 3 MB page needs 10 KB/s to make it.
inline constexpr std::chrono::milliseconds kPageTimeLimit = std::chrono::minutes(5);

struct TlsSettings
{
    std::string caBundle; // empty: the system's trusted certificates
    long connectTimeoutSeconds = 30;
    long lowSpeedSeconds = 120;                               // abort when under 1 byte/s for this long
    std::size_t maxResponseBytes = kMaxResponseBytes;         // every answer, headers and body of the chain
    std::chrono::milliseconds pageTimeLimit = kPageTimeLimit; // requests marked sessionPage
};

// "64 MB", "512 KB" or "100 bytes": how a bound on a size is said.
std::string SizeText(std::size_t bytes);
// "5 minutes", "1 second", "250 ms": how a bound on a time is said.
std::string DurationText(std::chrono::milliseconds duration);

class KeptConnections;

// libcurl, one fresh handle per request, TLS peer and host always verified. The connections a
// request opened stay open for the next request to the same server (HTTP keep-alive), which then
// needs no new TCP and TLS handshake; requests from several threads at once each go out on
// connections of their own. A post goes out once per call: libcurl repeats a request by itself
// when a kept connection closes before any answer, and a post the server took before it closed
// would then arrive twice, so that repeat is refused (and a multipart post, a message, always takes
// a new connection). Answers are capped at maxResponseBytes. Redirects are followed here rather than by
// libcurl, so that an HTTPS request follows only HTTPS redirects and the Cookie header never goes to another host than
// the one it was meant for.
class CurlTransport : public HttpTransport
{
public:
    explicit CurlTransport(TlsSettings tls = {});
    ~CurlTransport() override;
    RawResponse perform(const TransferRequest& request, const ProgressCallback& progress,
                        std::stop_token stop) override;

private:
    TlsSettings tls_;
    std::unique_ptr<KeptConnections> kept_;
};

// Decodes raw response bytes as strict UTF-8 (a BOM is kept as U+FEFF), converts them to the
// code page ("?" for what it lacks, and for a NUL, which is not text) and splits them into lines at
// CR LF, CR and LF. Throws EncodingError("Invalid UTF-8 encoding").
std::vector<std::string> ReadResponseText(std::string_view bytes, const CodePage& codePage);

// The lines in order with nothing between them.
std::string JoinLines(const std::vector<std::string>& lines);

// ReadResponseText followed by JoinLines, in one pass and without the intermediate lines.
std::string ResponseToText(std::string_view bytes, const CodePage& codePage);
// The same on a buffer of its own, converted in place (no second buffer for a large page).
std::string ResponseToText(std::string&& bytes, const CodePage& codePage);

// Whether two addresses name the same host and port (scheme default ports filled in).
bool SameHost(std::string_view a, std::string_view b);

// "(12/40)  30.86%" for now 12345 of total 40000; "(0/0)" while the total is unknown.
std::string ProgressLabelText(std::int64_t total, std::int64_t now);

// The host[:port] part of a URL, for messages.
std::string HostOf(std::string_view url);

// Global libcurl initialisation for the life of the program (construct one in main).
class CurlGlobal
{
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

} // namespace tarnbox::core
