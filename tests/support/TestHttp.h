#pragma once
// A small libcurl client for tests: one request per call, headers kept, nothing followed.
#include <string>
#include <vector>

namespace tarnbox::testing {

struct HttpResult
{
    long status = 0;     // 0 when the transfer failed
    std::string error;   // libcurl's message when it failed
    std::string headers; // every header line of the answer
    std::string body;
    // The name=value parts of the Set-Cookie headers, in order.
    std::vector<std::string> cookies() const;
    // The value of the last Set-Cookie of that name, or "".
    std::string cookie(const std::string& name) const;
};

struct FormPart
{
    std::string name;
    std::string value;
    std::string filename;    // set for a file part
    std::string contentType; // of a file part
};

class TestHttp
{
public:
    explicit TestHttp(std::string caBundle = "");
    HttpResult get(const std::string& url, const std::string& cookie = "") const;
    HttpResult post(const std::string& url, const std::string& body, const std::string& cookie = "") const;
    HttpResult multipart(const std::string& url, const std::vector<FormPart>& parts,
                         const std::string& cookie = "") const;
    static std::string escape(const std::string& text); // form encoding

private:
    std::string caBundle_;
};

// A signed-in mail session, obtained the way the client does it.
struct MailLogin
{
    std::string cookie; // "SID=..;GMAIL_AT=..;TZ=0", ready for a Cookie header
    std::string token;  // the GMAIL_AT value
};

// Signs in through the account service and the _sgh code; throws on any refusal.
MailLogin signInDirect(const TestHttp& http, const std::string& accountHost, const std::string& mailHost,
                       const std::string& user, const std::string& password);

} // namespace tarnbox::testing
