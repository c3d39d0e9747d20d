#pragma once
// One kept-alive HTTPS connection for a benchmark's requests, so that every fetch is timed without
// a new TCP and TLS handshake (the handshake alone is several milliseconds, more than most pages).
#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace tarnbox::bench {

class KeptConnection
{
public:
    KeptConnection(const std::string& caBundle, const std::string& cookie) : curl_(curl_easy_init())
    {
        if (!curl_) {
            throw std::runtime_error("curl_easy_init failed");
        }
        curl_easy_setopt(curl_, CURLOPT_CAINFO, caBundle.c_str());
        if (!cookie.empty()) {
            curl_easy_setopt(curl_, CURLOPT_COOKIE, cookie.c_str());
        }
        curl_easy_setopt(curl_, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &KeptConnection::write);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    }
    ~KeptConnection() { curl_easy_cleanup(curl_); }
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // The body of a 200 answer; throws on anything else.
    const std::string& get(const std::string& url)
    {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            throw std::runtime_error("no answer from " + url);
        }
        return body_;
    }

private:
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* out)
    {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    CURL* curl_;
    std::string body_;
};

} // namespace tarnbox::bench
