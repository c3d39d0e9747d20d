#pragma once
// A loopback HTTPS server with the answers the transfer tests ask for, and the fixture that
// starts it once for a suite.
#include "core/tbDM.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tarnbox::testing {

using namespace tarnbox::core;

// The folder has to hold server.pem, server.key and ca.pem, the three names used below.
const std::string kCerts = TARNBOX_CERT_DIR;

class LoopbackServer
{
public:
    LoopbackServer() : server_((kCerts + "/server.pem").c_str(), (kCerts + "/server.key").c_str())
    {
        // The handler reads body when a request arrives, on a server thread and without a lock, so
        // a test sets body before it starts the transfer and leaves it alone until the transfer
        // has ended.
        server_.Get("/bytes",
                    [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/html"); });
        // Both steps set a cookie of their own, so a client that follows the redirect and keeps
        // cookies ends up with first and second.
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "first=1; Path=/");
            res.set_redirect("/final");
        });
        server_.Get("/final", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "second=2; Path=/");
            res.set_content("done", "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            // A missing header reads as an empty string, so only User-Agent is tested for
            // presence. A GET without a cookie gives
            // "method=GET|ua=...|cookie=|referer=|type=|body=".
            std::string out = "method=" + req.method +
                              "|ua=" + (req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "<none>") +
                              "|cookie=" + req.get_header_value("Cookie") +
                              "|referer=" + req.get_header_value("Referer") +
                              "|type=" + req.get_header_value("Content-Type") + "|body=" + req.body;
            res.set_content(out, "text/plain");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        // /hop?to=URL[&code=N] redirects to URL with status N (302 by default).
        auto hop = [](const httplib::Request& req, httplib::Response& res) {
            const int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
            res.set_redirect(req.get_param_value("to"), code);
        };
        server_.Get("/hop", hop);
        server_.Post("/hop", hop);
        server_.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            res.set_content("late", "text/plain");
        });
        // The client's port: the same one twice means the same connection.
        server_.Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 'x'), "text/plain");
        });
        // Binding happens before the thread starts, so port_ is final before another thread or a
        // test can read it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer()
    {
        // The thread sits in listen_after_bind() until stop() makes it return; join() without it
        // would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    // The same server under another host name (the certificate names 127.0.0.1 too).
    std::string otherHostUrl(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    std::string body;

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

class Transfer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server_ = new LoopbackServer; }
    static void TearDownTestSuite() { delete server_; }

    static TDM makeDM(CodePage cp = CodePage::system(), std::string ca = kCerts + "/ca.pem")
    {
        ServiceConfig config{"localhost", "localhost", "localhost", ""};
        return TDM(config, std::make_shared<CurlTransport>(TlsSettings{std::move(ca), 5, 10}), cp);
    }
    // Static because the suite hooks run without a fixture object, and inline so that several test
    // sources can include this header.
    static inline LoopbackServer* server_ = nullptr;
};

} // namespace tarnbox::testing
