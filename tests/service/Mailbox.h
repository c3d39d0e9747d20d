/*
 * Signs in once at construction and sends the cookie of that login with its requests, all built on
 * the service's mail host. Single requests return the raw HttpResult for the test to judge, while
 * listing() parses a page into literals and throws if it is not whole; threads() and snapshot()
 * build on it. The mailbox keeps only a reference to the service process, which has to outlive it.
 */
#pragma once
// A signed-in mail client for the service tests: listings, conversations, actions, sends.
#include "tests/service/PackReader.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbox::testing {

struct ThreadState
{
    bool unread = false;
    bool starred = false;
    std::string labels; // the label list literal as text
    // Memberwise equality lets a test compare two whole snapshot() maps with ==.
    bool operator==(const ThreadState&) const = default;
};

class Mailbox
{
public:
    Mailbox(const ServiceProcess& service, const std::string& user, const std::string& password)
        : service_(service), http_(service.caBundle()),
          login_(signInDirect(http_, service.accountHost(), service.mailHost(), user, password))
    {}

    std::string url(const std::string& query) const { return "https://" + service_.mailHost() + "/gmail" + query; }
    const MailLogin& login() const { return login_; }
    const TestHttp& http() const { return http_; }

    HttpResult listPage(const std::string& folder) const
    {
        // The folder goes into the query unescaped, so it has to be URL-ready.
        return http_.get(url("?search=" + folder + "&view=tl&start=0&zx=5000000"), login_.cookie);
    }

    struct Listing
    {
        std::int64_t total = 0;       // the folder's thread count the page states
        std::vector<Literal> threads; // every thread entry, as parsed literals (12 elements each)
    };

    // One listing page. Anything but a whole 200 page throws, so a failed answer is never
    // taken for an empty folder.
    Listing listing(const std::string& folder) const
    {
        const HttpResult page = listPage(folder);
        // Status 200 alone is not enough: a page without its "te" pack is refused as well.
        if (page.status != 200 || page.body.find("D([\"te\"") == std::string::npos) {
            throw std::runtime_error("listing " + folder + " answered " + std::to_string(page.status) +
                                     (page.error.empty() ? "" : " (" + page.error + ")"));
        }
        Listing out;
        const auto packs = readPacks(page.body);
        for (const ReadPack& p : packsOf(packs, "ts")) {
            // Item 0 is the type, so item 3 is the third value after it. A missing or non-numeric
            // value throws, while a page without a "ts" pack leaves total at 0.
            out.total = std::stoll(parsePack(p).items.at(3).text);
        }
        for (const ReadPack& p : packsOf(packs, "t")) {
            // The range binds to a member of the temporary that parsePack returns, which keeps the
            // temporary alive for the whole loop.
            for (Literal& entry : parsePack(p).items) {
                // Skips the type string at the front of the pack.
                if (entry.kind == Literal::Kind::Array) {
                    out.threads.push_back(std::move(entry));
                }
            }
        }
        return out;
    }

    std::vector<Literal> threads(const std::string& folder) const { return listing(folder).threads; }

    // Thread id -> state over all, spam and trash (page size must cover them).
    std::map<std::string, ThreadState> snapshot() const
    {
        std::map<std::string, ThreadState> state;
        for (const char* folder : {"all", "spam", "trash"}) {
            for (const Literal& t : threads(folder)) {
                std::string labels;
                // Each label is followed by a comma, so a and b give "a,b,". Page order is kept,
                // so a changed order makes the states differ.
                for (const Literal& l : t.items[8].items) {
                    labels += l.text + ",";
                }
                // The key is the id, a slash and the folder, so a thread that moves from all to
                // trash shows as one entry gone and another added.
                state[t.items[0].text + "/" + folder] = {t.items[1].text == "1", t.items[2].text == "1", labels};
            }
        }
        return state;
    }

    HttpResult conversation(const std::string& thread, const std::string& message = "") const
    {
        return http_.get(url("?search=inbox&view=cv&th=" + thread + (message.empty() ? "" : "&msgs=" + message)),
                         login_.cookie);
    }

    HttpResult act(const std::string& code, const std::string& thread, const std::string& token) const
    {
        // The token is a parameter, so a test can send a wrong one with a valid session cookie.
        // The values are joined unescaped.
        return http_.post(url("?search=query&q=&viewtl&start=0"), "act=" + code + "&t=" + thread + "&vp=&at=" + token,
                          login_.cookie);
    }

    HttpResult send(const std::string& to, const std::string& subject, const std::string& body,
                    std::vector<FormPart> extra = {}) const
    {
        std::vector<FormPart> parts = {{"view", "sm", "", ""},       {"msgbody", body, "", ""}, {"to", to, "", ""},
                                       {"subject", subject, "", ""}, {"cc", "", "", ""},        {"cmid", "1", "", ""},
                                       {"at", login_.token, "", ""}};
        // Added after the fixed parts, so an extra part named cc is a second cc and does not
        // replace the empty one.
        parts.insert(parts.end(), extra.begin(), extra.end());
        return http_.multipart(url(""), parts, login_.cookie);
    }

    // The thread entry whose subject (element 6, tags removed) contains the text, or null.
    static const Literal* findBySubject(const std::vector<Literal>& threads, const std::string& text)
    {
        for (const Literal& t : threads) {
            if (t.items[6].text.find(text) != std::string::npos) {
                // Points into the caller's vector, which has to outlive the result. The first
                // match wins.
                return &t;
            }
        }
        return nullptr;
    }

private:
    const ServiceProcess& service_;
    // Declared before login_, whose initializer signs in through it.
    TestHttp http_;
    MailLogin login_;
};

} // namespace tarnbox::testing
