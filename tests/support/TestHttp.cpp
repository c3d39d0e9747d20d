/*
 * Sends single HTTP requests through libcurl and collects status, headers and body in an
 * HttpResult. Each request gets a fresh easy handle, which its method prepares and perform() runs,
 * so no cookies or options carry over and a test passes cookies by hand. A failed transfer does
 * not throw but comes back with status 0 and an error text. signInDirect() chains a POST and a GET
 * on top of this and turns a refusal into an exception.
 */
#include "tests/support/TestHttp.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace tarnbox::testing {

namespace {

struct CurlDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Serves as both body and header callback, with a std::string as target. libcurl aborts the
// transfer if the returned count differs from the bytes it offered.
std::size_t append(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Runs during static initialization, and perform() checks the result before each transfer.
const bool curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;

HttpResult perform(CURL* c, const std::string& url, const std::string& caBundle, const std::string& cookie)
{
    if (!curlReady) {
        throw std::runtime_error("libcurl did not start");
    }
    HttpResult r;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Keeps libcurl from using signals for timeouts, which do not mix with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    if (!caBundle.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.c_str());
    }
    if (!cookie.empty()) {
        curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    }
    // CURLE_OK only means the exchange completed: a 404 or 500 arrives here with its status, and a
    // redirect is returned as it is. After a failure r.body may still hold the part received so
    // far.
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    } else {
        r.error = error;
    }
    return r;
}

} // namespace

std::vector<std::string> HttpResult::cookies() const
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = headers.find("Set-Cookie: ", pos)) != std::string::npos) {
        // Skips the 12 characters of "Set-Cookie: ". The cookie then runs to the first semicolon
        // or line end, so "Set-Cookie: SID=abc; Path=/" yields "SID=abc".
        pos += 12;
        out.push_back(headers.substr(pos, headers.find_first_of(";\r\n", pos) - pos));
    }
    return out;
}

std::string HttpResult::cookie(const std::string& name) const
{
    std::string value;
    for (const std::string& c : cookies()) {
        // Matches at the start only and includes the equals sign, so asking for "SID" does not
        // pick up "LSID=x". Later matches overwrite earlier ones.
        if (c.rfind(name + "=", 0) == 0) {
            value = c.substr(name.size() + 1);
        }
    }
    return value;
}

TestHttp::TestHttp(std::string caBundle) : caBundle_(std::move(caBundle)) {}

HttpResult TestHttp::get(const std::string& url, const std::string& cookie) const
{
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    return perform(c.get(), url, caBundle_, cookie);
}

HttpResult TestHttp::post(const std::string& url, const std::string& body, const std::string& cookie) const
{
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so body
    // has to stay alive until perform() returns.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    return perform(c.get(), url, caBundle_, cookie);
}

HttpResult TestHttp::multipart(const std::string& url, const std::vector<FormPart>& parts,
                               const std::string& cookie) const
{
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c.get()));
    for (const FormPart& p : parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        // Copies the value by length, so binary file contents survive intact.
        curl_mime_data(part, p.value.data(), p.value.size());
        // A filename is what makes this a file part; contentType is ignored without one.
        if (!p.filename.empty()) {
            curl_mime_filename(part, p.filename.c_str());
            curl_mime_type(part, p.contentType.empty() ? "application/octet-stream" : p.contentType.c_str());
        }
    }
    curl_easy_setopt(c.get(), CURLOPT_MIMEPOST, mime.get());
    return perform(c.get(), url, caBundle_, cookie);
}

std::string TestHttp::escape(const std::string& text)
{
    std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
    // For an empty text the length is 0, which tells libcurl to use strlen, and the result is
    // empty as well.
    char* escaped = curl_easy_escape(c.get(), text.c_str(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

MailLogin signInDirect(const TestHttp& http, const std::string& accountHost, const std::string& mailHost,
                       const std::string& user, const std::string& password)
{
    const auto first = http.post("https://" + accountHost + "/accounts/ServiceLoginBoxAuth",
                                 "service=mail&Email=" + TestHttp::escape(user) +
                                     "&Passwd=" + TestHttp::escape(password) + "&null=Sign%20in");
    // A refusal can also arrive with status 200, so the page is searched for "errormsg" too.
    if (first.status != 200 || first.body.find("errormsg") != std::string::npos) {
        throw std::runtime_error("sign-in refused for " + user + " (" + std::to_string(first.status) + first.error +
                                 ")");
    }
    // The code sits in a percent-encoded address, where %3D stands for the equals sign. If mark is
    // npos, the second find gives npos as well, and the check below catches both.
    const auto mark = first.body.find("_sgh%3D");
    const auto end = first.body.find('&', mark);
    if (mark == std::string::npos || end == std::string::npos) {
        throw std::runtime_error("sign-in answer without a continuation code");
    }
    // The marker is 7 characters long: "_sgh%3Dabc&" gives "abc". The code is taken as it stands
    // in the page and goes into the next address without further escaping.
    const std::string code = first.body.substr(mark + 7, end - mark - 7);
    const auto second = http.get("https://" + mailHost + "/gmail?_sgh=" + code, "LSID=" + first.cookie("LSID"));
    const std::string sid = second.cookie("SID");
    const std::string token = second.cookie("GMAIL_AT");
    // Both cookies are required, because a 200 answer alone does not prove that a session was
    // opened.
    if (second.status != 200 || sid.empty() || token.empty()) {
        throw std::runtime_error("the mail service refused the continuation code (" + std::to_string(second.status) +
                                 ")");
    }
    return MailLogin{"SID=" + sid + ";GMAIL_AT=" + token + ";TZ=0", token};
}

} // namespace tarnbox::testing
