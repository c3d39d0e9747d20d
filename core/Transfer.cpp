#include "Transfer.h"

#include "CodePage.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace tarnbox::core {

TransferError::TransferError(std::string host, std::string reason, int curlCode, bool connectPhase)
    : std::runtime_error("Transfer to " + host + " failed: " + reason), host_(std::move(host)),
      reason_(std::move(reason)), curlCode_(curlCode), connectPhase_(connectPhase)
{
}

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
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1); // never show credentials
    return std::string(rest);
}

std::string ProgressLabelText(std::int64_t total, std::int64_t now)
{
    char text[96];
    const auto kNow = static_cast<long long>(now / 1000);
    const auto kTotal = static_cast<long long>(total / 1000);
    if (total <= 0) // no percentage while the size is unknown
        std::snprintf(text, sizeof text, "(%lld/%lld)", kNow, kTotal);
    else
        std::snprintf(text, sizeof text, "(%lld/%lld)  %.2f%%", kNow, kTotal,
                      static_cast<double>(now) * 100.0 / static_cast<double>(total));
    return text;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const auto& l : lines)
        size += l.size();
    std::string out;
    out.reserve(size);
    for (const auto& l : lines)
        out += l;
    return out;
}

namespace {

inline bool wordNeedsCare(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // some byte >= 0x80, or some byte < 0x0E (which covers NUL, LF and CR)
    return ((w | ((w - ones * 0x0E) & ~w)) & highs) != 0;
}

// Length of the multi-byte sequence at bytes[i]; throws when it is malformed.
std::size_t sequenceLength(std::string_view bytes, std::size_t i)
{
    char32_t c;
    const std::size_t n = DecodeUtf8(bytes, i, c);
    if (n == 0)
        throw EncodingError("Invalid UTF-8 encoding");
    return n;
}

// Validates bytes[i..] as UTF-8 without copying.
void validateUtf8(std::string_view bytes, std::size_t i)
{
    while (i < bytes.size())
        i += static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : sequenceLength(bytes, i);
}

} // namespace

std::string ResponseToText(std::string_view bytes, const CodePage& codePage)
{
    if (!codePage.isUtf8()) {
        // General path: the whole answer is decoded first, then breaks dropped up to the first NUL.
        const std::string converted = codePage.fromUtf8(bytes);
        std::string text;
        text.reserve(converted.size());
        for (char ch : converted) {
            if (ch == '\0')
                break;
            if (ch != '\r' && ch != '\n')
                text.push_back(ch);
        }
        return text;
    }

    // UTF-8 system code page: conversion is the identity, so one pass validates and copies.
    std::string out;
    out.resize(bytes.size());
    char* dst = out.data();
    const char* src = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, src + i, 8);
            if (!wordNeedsCare(w)) {
                std::memcpy(dst, src + i, 8);
                dst += 8;
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(src[i]);
        if (b == 0) {
            validateUtf8(bytes, i + 1); // text ends here, but the rest must still decode
            break;
        }
        if (b < 0x80) {
            if (b != '\r' && b != '\n')
                *dst++ = static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t n = sequenceLength(bytes, i);
        std::memcpy(dst, src + i, n);
        dst += n;
        i += n;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

std::vector<std::string> ReadResponseText(std::string_view bytes, const CodePage& codePage)
{
    std::string text = codePage.fromUtf8(bytes);
    text += "\r\n";
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text, start);
    return lines;
}

// ---- libcurl transport ----

namespace {

struct EasyDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink
{
    CURL* handle;
    std::string* out;
};

std::size_t writeToString(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    if (sink->out->capacity() - sink->out->size() < size * count) {
        // Grow once to the announced size instead of doubling through a large page.
        curl_off_t announced = -1;
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
        if (announced > 0 && announced <= kMaxReserve)
            sink->out->reserve(sink->out->size() + static_cast<std::size_t>(announced));
    }
    sink->out->append(data, size * count);
    return size * count;
}

int xferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    const auto* cb = static_cast<const ProgressCallback*>(user);
    (*cb)(TransferProgress{dlTotal, dlNow, ulTotal, ulNow});
    return 0;
}

bool isLoopbackName(const std::string& hostPort)
{
    std::string host = hostPort.substr(0, hostPort.rfind(':'));
    if (hostPort.find(':') == std::string::npos)
        host = hostPort;
    const std::string suffix = ".localhost";
    return host == "localhost" ||
           (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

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

} // namespace

CurlTransport::CurlTransport(TlsSettings tls) : tls_(std::move(tls)) {}

RawResponse CurlTransport::perform(const TransferRequest& request, const ProgressCallback& progress)
{
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    const std::string host = HostOf(request.url);
    if (!curl)
        throw TransferError(host, "cannot create a transfer handle", CURLE_FAILED_INIT, true);
    CURL* h = curl.get();
    RawResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_mime, MimeDeleter> mime;

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToString);
    Sink sink{h, &response.bytes};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    if (!tls_.caBundle.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, tls_.caBundle.c_str());
    if (isLoopbackName(host))
        curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4); // the local service listens on 127.0.0.1
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.empty() ? nullptr : request.userAgent.c_str());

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
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.post && !request.postFields.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postFields.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postFields.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); // an empty form goes out as a GET
    }

    curl_easy_setopt(h, CURLOPT_HEADER, request.includeHeaders ? 1L : 0L);
    if (!request.cookie.empty())
        curl_easy_setopt(h, CURLOPT_COOKIE, request.cookie.c_str());
    if (!request.referer.empty())
        curl_easy_setopt(h, CURLOPT_REFERER, request.referer.c_str());
    if (request.reportProgress && progress) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferInfo);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    }
    // Never wait for ever: a bounded connect, and an abort when the line goes quiet.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, tls_.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, tls_.lowSpeedSeconds);
    if (request.timeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        long sent = 0;
        curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
        const bool connectPhase = isConnectPhase(rc) || (rc == CURLE_OPERATION_TIMEDOUT && sent == 0);
        throw TransferError(host, reason, rc, connectPhase);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace tarnbox::core
