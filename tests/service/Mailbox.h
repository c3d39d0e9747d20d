#pragma once
// A signed-in mail client for the service tests: listings, conversations, actions, sends.
#include "tests/service/PackReader.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestHttp.h"

#include <map>
#include <string>
#include <vector>

namespace tarnbox::testing {

struct ThreadState
{
    bool unread = false;
    bool starred = false;
    std::string labels; // the label list literal as text
    bool operator==(const ThreadState&) const = default;
};

class Mailbox
{
public:
    Mailbox(const ServiceProcess& service, const std::string& user, const std::string& password)
        : service_(service), http_(service.caBundle()),
          login_(signInDirect(http_, service.accountHost(), service.mailHost(), user, password))
    {
    }

    std::string url(const std::string& query) const { return "https://" + service_.mailHost() + "/gmail" + query; }
    const MailLogin& login() const { return login_; }
    const TestHttp& http() const { return http_; }

    HttpResult listPage(const std::string& folder) const
    {
        return http_.get(url("?search=" + folder + "&view=tl&start=0&zx=5000000"), login_.cookie);
    }

    // Every thread entry of a listing, as parsed literals (12 elements each).
    std::vector<Literal> threads(const std::string& folder) const
    {
        std::vector<Literal> out;
        for (const ReadPack& p : packsOf(readPacks(listPage(folder).body), "t")) {
            for (Literal& entry : parsePack(p).items) {
                if (entry.kind == Literal::Kind::Array) {
                    out.push_back(std::move(entry));
                }
            }
        }
        return out;
    }

    // Thread id -> state over all, spam and trash (page size must cover them).
    std::map<std::string, ThreadState> snapshot() const
    {
        std::map<std::string, ThreadState> state;
        for (const char* folder : {"all", "spam", "trash"}) {
            for (const Literal& t : threads(folder)) {
                std::string labels;
                for (const Literal& l : t.items[8].items) {
                    labels += l.text + ",";
                }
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
        return http_.post(url("?search=query&q=&viewtl&start=0"), "act=" + code + "&t=" + thread + "&vp=&at=" + token,
                          login_.cookie);
    }

    HttpResult send(const std::string& to, const std::string& subject, const std::string& body,
                    std::vector<FormPart> extra = {}) const
    {
        std::vector<FormPart> parts = {{"view", "sm", "", ""},     {"msgbody", body, "", ""}, {"to", to, "", ""},
                                       {"subject", subject, "", ""}, {"cc", "", "", ""},      {"cmid", "1", "", ""},
                                       {"at", login_.token, "", ""}};
        parts.insert(parts.end(), extra.begin(), extra.end());
        return http_.multipart(url(""), parts, login_.cookie);
    }

    // The thread entry whose subject (element 6, tags removed) contains the text, or null.
    static const Literal* findBySubject(const std::vector<Literal>& threads, const std::string& text)
    {
        for (const Literal& t : threads) {
            if (t.items[6].text.find(text) != std::string::npos) {
                return &t;
            }
        }
        return nullptr;
    }

private:
    const ServiceProcess& service_;
    TestHttp http_;
    MailLogin login_;
};

} // namespace tarnbox::testing
