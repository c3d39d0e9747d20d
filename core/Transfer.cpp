// The libcurl transport: one request, its redirects hop by hop, progress and cancellation.
#include "Transfer.h"

#include "KeptConnections.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <sys/mman.h>

namespace tarnbox::core {

TransferError::TransferError(std::string host, std::string reason, int curlCode, bool connectPhase)
    : std::runtime_error("Transfer to " + host + " failed: " + reason), host_(std::move(host)),
      reason_(std::move(reason)), curlCode_(curlCode), connectPhase_(connectPhase)
{}

TransferError::TransferError(std::string host, std::string reason, TransferLimit limit, std::string message)
    : std::runtime_error(std::move(message)), host_(std::move(host)), reason_(std::move(reason)),
      curlCode_(limit == TransferLimit::Time ? CURLE_OPERATION_TIMEDOUT : CURLE_FILESIZE_EXCEEDED),
      connectPhase_(false), limit_(limit)
{}

std::string SizeText(std::size_t bytes)
{
    constexpr std::size_t kKb = 1024, kMb = kKb * 1024;
    if (bytes >= kMb && bytes % kMb == 0)
        return std::to_string(bytes / kMb) + " MB";
    if (bytes >= kKb && bytes % kKb == 0)
        return std::to_string(bytes / kKb) + " KB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string DurationText(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    auto plural = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (ms >= 60000 && ms % 60000 == 0)
        return plural(ms / 60000, "minute");
    if (ms >= 1000 && ms % 1000 == 0)
        return plural(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

// An object of this type has to live as long as any libcurl handle does, since its destructor
// undoes the global set-up.
CurlGlobal::CurlGlobal()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlGlobal::~CurlGlobal()
{
    curl_global_cleanup();
}

std::string HostOf(std::string_view url)
{
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    // The path is cut off before the search for '@', so an '@' in the path is not mistaken for the
    // end of the credentials: "user:pw@host:81/a@b" gives "host:81".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1); // never show credentials
    return std::string(rest);
}

std::string ProgressLabelText(std::int64_t total, std::int64_t now)
{
    char text[96];
    // Sizes are shown in units of 1000 bytes with the fraction dropped, while the percentage uses
    // the exact counts: 50500 of 200000 gives "(50/200)  25.25%".
    const auto kNow = static_cast<long long>(now / 1000);
    const auto kTotal = static_cast<long long>(total / 1000);
    if (total <= 0) // no percentage while the size is unknown
        std::snprintf(text, sizeof text, "(%lld/%lld)", kNow, kTotal);
    else
        std::snprintf(text, sizeof text, "(%lld/%lld)  %.2f%%", kNow, kTotal,
                      static_cast<double>(now) * 100.0 / static_cast<double>(total));
    return text;
}

namespace {

// These deleters let unique_ptr free the libcurl objects on each way out of perform, including its
// many throws.
struct EasyDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter
{
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Counts redirects, not requests: the first request and 20 redirects make at most 21 requests, and
// a further redirect throws.
constexpr long kMaxRedirects = 20;

// A fresh buffer's pages are faulted in one 4 KiB page at a time, which on these VMs costs more
// than the transfer itself (about 250 MB/s); huge pages cut the faults 512-fold. A hint only.
void adviseHugePages(std::string& buffer)
{
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // The range is rounded inwards to whole 2 MiB pages, so memory outside the buffer is never
    // touched. A buffer from 3 to 7 MiB gives 4 to 6 MiB; one that holds no whole page gives an
    // empty range and no call.
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + buffer.capacity()) & ~(kHuge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// What the callbacks of one transfer share. No exception may leave a libcurl callback: it is
// kept here, the transfer aborted, and the exception raised again once libcurl has returned.
struct Receiver
{
    CURL* handle = nullptr;
    std::string* out = nullptr;
    std::vector<SetCookieHeader>* setCookies = nullptr;
    std::string hopHost; // lower case, no port
    bool keepHeaders = false;
    std::size_t maxBytes = kMaxResponseBytes;
    std::size_t received = 0; // headers and bodies of the whole chain, kept or not
    bool tooLarge = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool timedOut = false;
    // Per hop: how often the request went out, and whether a second time is refused (a post).
    int sends = 0;
    bool sendOnce = false;
    bool resendRefused = false;
    const ProgressCallback* progress = nullptr;
    std::stop_token stop;
    // Per hop: whether this hop's body is the answer (a redirect's body is dropped).
    bool bodyDecided = false;
    // Set by onBody at the first chunk of a hop; perform puts it back to true before the next one.
    bool keepBody = true;
    bool followRedirects = true;
    // Set by onProgress or runHop, and turned into TransferCancelled by perform.
    bool cancelled = false;
    std::exception_ptr error;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Counts what arrived against the cap; false (and the transfer aborted) once it is passed.
bool withinCap(Receiver& r, std::size_t n)
{
    r.received += n;
    if (r.received <= r.maxBytes)
        return true;
    r.tooLarge = true;
    return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* r = static_cast<Receiver*>(user);
    const std::size_t n = size * count;
    if (!withinCap(*r, n))
        return 0;
    try {
        std::string_view line(data, n);
        if (startsWithNoCase(line, "set-cookie:")) {
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.remove_suffix(1);
            r->setCookies->push_back(SetCookieHeader{r->hopHost, std::string(line)});
        }
        if (r->keepHeaders)
            r->out->append(data, n);
    } catch (...) {
        r->error = std::current_exception();
        return 0;
    }
    return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* r = static_cast<Receiver*>(user);
    const std::size_t n = size * count;
    if (!withinCap(*r, n))
        return 0;
    try {
        if (!r->bodyDecided) {
            r->bodyDecided = true;
            long status = 0;
            char* location = nullptr;
            curl_easy_getinfo(r->handle, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(r->handle, CURLINFO_REDIRECT_URL, &location);
            r->keepBody =
                !r->followRedirects || !(status >= 300 && status < 400 && location != nullptr && *location != '\0');
            // Grow once to the announced size instead of doubling through a large page; an answer
            // that announces more than the cap is refused before it is read.
            curl_off_t announced = -1;
            curl_easy_getinfo(r->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && static_cast<std::size_t>(announced) > r->maxBytes - (r->received - n)) {
                r->tooLarge = true;
                return 0;
            }
            if (r->keepBody && announced > 0) {
                r->out->reserve(r->out->size() + static_cast<std::size_t>(announced));
                adviseHugePages(*r->out);
            }
        }
        if (r->keepBody)
            r->out->append(data, n);
    } catch (...) {
        r->error = std::current_exception();
        return 0;
    }
    return n;
}

// Called right before the request goes out, on a new connection or a kept one. libcurl sends a
// request again by itself when a kept connection closes before any answer; a post the server took
// before it closed would then arrive twice, so a second send of a post is refused.
int onRequestOut(void* user, char*, char*, int, int)
{
    auto* r = static_cast<Receiver*>(user);
    if (++r->sends > 1 && r->sendOnce) {
        r->resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    auto* r = static_cast<Receiver*>(user);
    // Checked before the callback, so that a stop works for requests without progress reports too.
    // Any non-zero return makes libcurl abort the transfer.
    if (r->stop.stop_requested()) {
        r->cancelled = true;
        return 1;
    }
    if (r->progress == nullptr || !*r->progress)
        return 0;
    try {
        // A false return from the caller's callback means cancel, and is treated just like a stop
        // request.
        if (!(*r->progress)(TransferProgress{dlTotal, dlNow, ulTotal, ulNow})) {
            r->cancelled = true;
            return 1;
        }
    } catch (...) {
        r->error = std::current_exception();
        return 1;
    }
    return 0;
}

// Takes a host with or without a port: "localhost:8080" and "api.localhost" match. A bare
// ".localhost" does not, as something must stand before the suffix.
bool isLoopbackName(const std::string& hostPort)
{
    std::string host = hostPort.substr(0, hostPort.rfind(':'));
    if (hostPort.find(':') == std::string::npos)
        host = hostPort;
    const std::string suffix = ".localhost";
    return host == "localhost" ||
           (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Picks out failures in the URL, the name lookup, the connection or the TLS set-up, which come
// before the request is sent. perform uses the answer for the first hop only, to tell the caller
// whether a repeat is possible.
bool isConnectPhase(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return true;
    default:
        return false;
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

struct HostPort
{
    std::string host, port;
};

std::optional<HostPort> parseHostPort(std::string_view url)
{
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    // The flags are 0, so a URL without a scheme does not parse and gives nothing.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    HostPort out;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        out.host = host;
        for (char& c : out.host)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL gives
    // "443" and compares equal to one that spells the port out.
    if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out.port = port;
    curl_free(host);
    curl_free(port);
    if (out.host.empty())
        return std::nullopt;
    return out;
}

// Runs one request on the multi handle, waking at once when stop is requested.
CURLcode runHop(CURLM* multi, CURL* easy, Receiver& receiver)
{
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                    result = msg->data.result;
            }
            break;
        }
        if (receiver.stop.stop_requested()) {
            receiver.cancelled = true;
            break;
        }
        int waitMs = 1000;
        if (receiver.deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*receiver.deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                receiver.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
        }
        if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

} // namespace

bool SameHost(std::string_view a, std::string_view b)
{
    // A URL that cannot be parsed matches nothing, not even itself. The scheme is not compared,
    // but default ports keep http and https apart, as 80 and 443.
    const auto x = parseHostPort(a);
    const auto y = parseHostPort(b);
    return x && y && x->host == y->host && x->port == y->port;
}

CurlTransport::CurlTransport(TlsSettings tls) : tls_(std::move(tls)), kept_(std::make_unique<KeptConnections>()) {}

// Defined here because unique_ptr needs the full KeptConnections type to delete it, and this file
// includes its header.
CurlTransport::~CurlTransport() = default;

RawResponse CurlTransport::perform(const TransferRequest& request, const ProgressCallback& progress,
                                   std::stop_token stop)
{
    const std::string host = HostOf(request.url);
    if (stop.stop_requested())
        throw TransferCancelled(host);
    MultiLease multi(*kept_); // outlives the easy handle and the stop callback below
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!multi.get() || !curl)
        throw TransferError(host, "cannot create a transfer handle", CURLE_FAILED_INIT, true);
    CURL* h = curl.get();
    RawResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_mime, MimeDeleter> mime;

    Receiver receiver;
    receiver.handle = h;
    receiver.out = &response.bytes;
    receiver.keepHeaders = request.includeHeaders;
    receiver.progress = request.reportProgress ? &progress : nullptr;
    receiver.stop = stop;
    receiver.followRedirects = request.followRedirects;
    receiver.setCookies = &response.setCookies;
    receiver.maxBytes = tls_.maxResponseBytes;
    if (request.sessionPage)
        receiver.deadline = std::chrono::steady_clock::now() + tls_.pageTimeLimit;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L); // followed below, hop by hop
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestOut);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &receiver);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    if (!tls_.caBundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, tls_.caBundle.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.empty() ? nullptr : request.userAgent.c_str());
    if (!request.referer.empty())
        curl_easy_setopt(h, CURLOPT_REFERER, request.referer.c_str());
    // The stop token is watched by the progress callback too, so keep it on whenever a stop can come.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &receiver);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, (receiver.progress || stop.stop_possible()) ? 0L : 1L);
    // Never wait for ever: a bounded connect, and an abort when the line goes quiet.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, tls_.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, tls_.lowSpeedSeconds);
    if (request.timeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);

    enum class Method { Get, Form, Multipart };
    Method method = Method::Get;
    if (!request.multipart.empty()) {
        mime.reset(curl_mime_init(h));
        for (const FormPart& part : request.multipart) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            curl_mime_name(p, part.name.c_str());
            CURLcode rc;
            if (!part.filePath.empty())
                rc = curl_mime_filedata(p, part.filePath.c_str());
            else
                rc = curl_mime_data(p, part.data.data(), part.data.size());
            if (rc != CURLE_OK)
                throw TransferError(host, "cannot read " + part.filePath + ": " + curl_easy_strerror(rc), rc, true);
            if (!part.fileName.empty())
                curl_mime_filename(p, part.fileName.c_str());
            if (!part.contentType.empty())
                curl_mime_type(p, part.contentType.c_str());
        }
        method = Method::Multipart;
    } else if (request.post && !request.postFields.empty()) {
        method = Method::Form; // an empty form goes out as a GET
    }

    const bool secureOrigin = startsWithNoCase(request.url, "https://");
    std::string url = request.url;
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    for (long hop = 0;; ++hop) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        const std::string hopHost = HostOf(url);
        // The local service listens on 127.0.0.1 only.
        curl_easy_setopt(h, CURLOPT_IPRESOLVE, isLoopbackName(hopHost) ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_WHATEVER);
        // A message goes out on a connection of its own: a kept one that the server closed just as it
        // went out would make it fail as "may have been sent" when it never left.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, method == Method::Multipart ? 1L : 0L);
        // A form (an action) rides a kept connection only while it is fresh from its last answer:
        // servers close idle ones after a few seconds, and a post on one already closed fails as "may
        // have been done" rather than going out twice. Back-to-back actions still share it.
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, method == Method::Form ? 1L : 118L);
        switch (method) {
        case Method::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Form:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postFields.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postFields.c_str());
            break;
        case Method::Multipart:
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
            break;
        }
        // The session cookie is for the host it was asked for, never for one a redirect names.
        const bool sendCookie = !request.cookie.empty() && (hop == 0 || SameHost(url, request.url));
        curl_easy_setopt(h, CURLOPT_COOKIE, sendCookie ? request.cookie.c_str() : nullptr);

        receiver.bodyDecided = false;
        receiver.keepBody = true;
        receiver.sends = 0;
        receiver.sendOnce = method != Method::Get;
        if (const auto hp = parseHostPort(url))
            receiver.hopHost = hp->host;
        errorBuffer[0] = '\0';
        const CURLcode rc = runHop(multi.get(), h, receiver);
        if (receiver.error)
            std::rethrow_exception(receiver.error);
        if (receiver.tooLarge)
            throw TransferError(hopHost, "sent more than " + SizeText(receiver.maxBytes), TransferLimit::Size,
                                hopHost + " sent more than " + SizeText(receiver.maxBytes) + ".");
        if (receiver.timedOut)
            throw TransferError(hopHost, "did not answer in full within " + DurationText(tls_.pageTimeLimit),
                                TransferLimit::Time,
                                hopHost + " did not answer in full within " + DurationText(tls_.pageTimeLimit) + ".");
        if (receiver.resendRefused)
            throw TransferError(hopHost, "the connection closed after the request went out, before any answer",
                                CURLE_GOT_NOTHING, false);
        if (receiver.cancelled || rc == CURLE_ABORTED_BY_CALLBACK)
            throw TransferCancelled(hopHost);
        if (rc != CURLE_OK) {
            std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
            long sent = 0;
            curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
            // Only a first hop that never got its request out may be repeated: a later hop means an
            // earlier one already carried the request to a server.
            const bool connectPhase = hop == 0 && (isConnectPhase(rc) || (rc == CURLE_OPERATION_TIMEDOUT && sent == 0));
            throw TransferError(hopHost, reason, rc, connectPhase);
        }
        long status = 0;
        char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        if (request.followRedirects && status >= 300 && status < 400 && location != nullptr && *location != '\0') {
            const std::string next = location;
            if (hop + 1 > kMaxRedirects)
                throw TransferError(hopHost, "more than " + std::to_string(kMaxRedirects) + " redirects",
                                    CURLE_TOO_MANY_REDIRECTS, false);
            const bool allowed =
                startsWithNoCase(next, "https://") || (!secureOrigin && startsWithNoCase(next, "http://"));
            if (!allowed)
                throw TransferError(hopHost,
                                    "refused a redirect to " + HostOf(next) +
                                        (secureOrigin ? " that leaves HTTPS" : " that is not HTTP"),
                                    CURLE_UNSUPPORTED_PROTOCOL, false);
            // What browsers and libcurl do: 303 always, 301 and 302 after a POST, continue as a GET.
            if (status == 303 || ((status == 301 || status == 302) && method != Method::Get))
                method = Method::Get;
            // A post's body (a password, an action token, a message) goes to no other host than the
            // one it was written for; some requests may not leave their host at all.
            if ((request.stayOnHost || method != Method::Get) && !SameHost(next, request.url))
                throw TransferError(hopHost, "refused a redirect to another host, " + HostOf(next),
                                    CURLE_UNSUPPORTED_PROTOCOL, false);
            url = next;
            continue;
        }
        response.status = status;
        response.finalUrl = url;
        multi.keep();
        return response;
    }
}

} // namespace tarnbox::core
