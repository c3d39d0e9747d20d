// The maker's site: the history page whose first line is the published banner, and the archive.
#include "service/Routes.h"
#include "service/Store.h"
#include "service/Text.h"

#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarnbox::service {

namespace {

// The blank at the end belongs to the banner. It is used when the settings hold no banner, and
// banner() strips only line breaks, so the blank reaches the page.
constexpr const char* kDefaultBanner = "Brisklet 0.5 Build 22, Released: 11.25.2004 ";

// Used by both the history page and the archive's history.txt. The cached archive is compared by
// banner alone, which is enough while this text is a constant.
constexpr const char* kChangeLog = R"(<h3>Change log</h3>
<p><b>0.5 Build 22</b> (11.25.2004)</p>
<ul><li>Attachments are packed before they are sent.</li>
<li>The invite requester renews its cookie when the invitation site asks for it.</li>
<li>Thread actions act on the thread that last had the focus.</li></ul>
<p><b>0.4 Build 17</b> (10.30.2004)</p>
<ul><li>Folders: Starred, Sent Mail, Drafts, All Mail, Spam and Trash.</li>
<li>A hotkey brings the window back from the tray.</li></ul>
<p><b>0.3 Build 9</b> (10.02.2004)</p>
<ul><li>First public build: sign-in, inbox, conversations and sending.</li></ul>
)";

// Reads the setting anew on each call, so a changed banner shows with the next request and needs
// no restart.
std::string banner(Context& ctx)
{
    auto conn = ctx.db.acquire();
    Store store(*conn);
    // The banner is one line: a line break in the setting would change what readers compare.
    std::string text = repairUtf8(store.setting("banner", kDefaultBanner));
    std::erase_if(text, [](char ch) { return ch == '\r' || ch == '\n'; });
    return text;
}

// Holds one reference to a libzip source and drops it on every way out of buildArchive, whether by
// return or by exception.
struct ZipSourceOwner
{
    zip_source_t* source;
    ~ZipSourceOwner()
    {
        if (source) {
            zip_source_free(source);
        }
    }
};

// An in-memory archive of a few text files, built with libzip.
std::string buildArchive(const std::string& bannerLine)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourceOwner buffer{zip_source_buffer_create(nullptr, 0, 0, &error)};
    if (!buffer.source) {
        throw std::runtime_error("cannot create the archive buffer");
    }
    zip_source_keep(buffer.source); // the archive's close drops one reference; we read it after
    zip_t* archive = zip_open_from_source(buffer.source, ZIP_TRUNCATE, &error);
    if (!archive) {
        // A failed open takes over no reference, so the one added by zip_source_keep is dropped
        // here and the owner drops the other.
        zip_source_free(buffer.source);
        throw std::runtime_error("cannot open the archive buffer");
    }
    const std::pair<const char*, std::string> files[] = {
        {"Tarnbox/README.txt", "Tarnbox " + bannerLine +
                                   "\r\n\r\nA desktop client for the web-mail service.\r\n"
                                   "Unpack the folder and start Tarnbox.\r\n"},
        {"Tarnbox/history.txt", bannerLine + "\r\n" + kChangeLog},
    };
    for (const auto& [name, text] : files) {
        // Allocated with malloc because the last argument of zip_source_buffer, 1, hands the block
        // to libzip, which releases it with free. The copy is needed since libzip reads the data
        // only in zip_close.
        auto* copy = static_cast<char*>(malloc(text.size()));
        if (!copy) {
            zip_discard(archive);
            throw std::runtime_error("out of memory");
        }
        std::memcpy(copy, text.data(), text.size());
        zip_source_t* src = zip_source_buffer(archive, copy, text.size(), 1);
        if (!src || zip_file_add(archive, name, src, ZIP_FL_ENC_UTF_8) < 0) {
            // A failed add leaves the source with us, and freeing it frees the copy too. If no
            // source was made, the copy itself is still ours. After a successful add both belong
            // to the archive.
            if (src) {
                zip_source_free(src);
            } else {
                free(copy);
            }
            zip_discard(archive);
            throw std::runtime_error("cannot add a file to the archive");
        }
    }
    if (zip_close(archive) < 0) {
        // A failed close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        throw std::runtime_error("cannot write the archive");
    }
    zip_stat_t st;
    // The size is known only after the close has written the archive into the buffer, and a source
    // must be opened before it can be read.
    if (zip_source_stat(buffer.source, &st) < 0 || zip_source_open(buffer.source) < 0) {
        throw std::runtime_error("cannot read the archive back");
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_source_read(buffer.source, out.data(), st.size);
    zip_source_close(buffer.source);
    if (n != static_cast<zip_int64_t>(st.size)) {
        throw std::runtime_error("cannot read the archive back");
    }
    return out;
}

} // namespace

void registerSiteRoutes(httplib::Server& server, Context& ctx)
{
    server.Get("/", guarded(ctx, [](const httplib::Request&, httplib::Response& res) {
                   sendHtml(res, 200,
                            "<html><head><title>Brisklet</title></head><body><h1>Tarnbox</h1>"
                            "<p><a href=\"/history.htm\">History</a> | <a href=\"/Tarnbox.zip\">Download"
                            "</a> | <a href=\"/gmailomatic.php\">Invite sharing</a></p></body></html>");
               }));
    // The banner opens the first line and the <br> follows it at once: a line break between the
    // two would render as a blank, and a banner without its final blank would then read as one
    // with it.
    server.Get("/history.htm", guarded(ctx, [&ctx](const httplib::Request&, httplib::Response& res) {
                   // The wait comes before the banner is read and holds no lock, so it delays this
                   // request alone, and a banner changed meanwhile is the one shown.
                   if (ctx.options.enableFaults)
                       if (const auto ms = ctx.faults.take(Fault::SlowHistory, "/history.htm"))
                           std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
                   sendHtml(res, 200, banner(ctx) + "<br>\n" + kChangeLog);
               }));
    server.Get("/Tarnbox.zip", guarded(ctx, [&ctx](const httplib::Request&, httplib::Response& res) {
                   const std::string line = banner(ctx);
                   std::string bytes;
                   {
                       // Requests arriving together wait here while the first one builds, and then
                       // reuse its result. The bytes are copied out under the lock, so sending
                       // them to a slow client does not hold up the others.
                       std::lock_guard lock(ctx.archiveMutex);
                       if (ctx.archive.empty() || ctx.archiveBanner != line) {
                           // If building throws, the old archive and its banner both stay as they
                           // were, and the next request tries again.
                           ctx.archive = buildArchive(line);
                           ctx.archiveBanner = line;
                       }
                       bytes = ctx.archive;
                   }
                   res.set_header("Content-Disposition", "attachment; filename=\"Tarnbox.zip\"");
                   res.set_content(std::move(bytes), "application/zip");
               }));
}

void registerFaultRoutes(httplib::Server& server, Context& ctx)
{
    // The last form is an IPv4 loopback client as seen by an IPv6 socket. Both handlers take a
    // copy of this lambda, since they outlive this function. A refused request has no body, so the
    // error handler set in configure supplies the page.
    auto loopback = [](const httplib::Request& req) {
        return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
    };
    server.Get("/_faults", [&ctx, loopback](const httplib::Request& req, httplib::Response& res) {
        if (!loopback(req)) {
            res.status = 403;
            return;
        }
        res.set_content(ctx.faults.describe(), "text/plain");
    });
    // fault=NAME|all, on=1|0, count=N (uses, default until cleared), value=N, path=PREFIX
    server.Post("/_faults", [&ctx, loopback](const httplib::Request& req, httplib::Response& res) {
        if (!loopback(req)) {
            res.status = 403;
            return;
        }
        const std::string name = req.get_param_value("fault");
        // A missing parameter reads as an empty string, so leaving out on switches the fault on.
        // The name all is handled here for clearing only.
        const bool on = req.get_param_value("on") != "0";
        if (name == "all" && !on) {
            ctx.faults.clearAll();
        } else if (auto fault = faultByName(name)) {
            if (on) {
                Faults::Setting s;
                // stoll throws for text that is no number and for one out of range; both are
                // answered with 400 before any fault is changed.
                try {
                    s.remaining = req.has_param("count") ? std::stoll(req.get_param_value("count")) : -1;
                    s.value = req.has_param("value") ? std::stoll(req.get_param_value("value")) : 0;
                } catch (const std::exception&) {
                    res.status = 400;
                    res.set_content("count and value must be numbers\n", "text/plain");
                    return;
                }
                // Zero uses would be a fault that is set and never happens, so count=0 is taken
                // like a missing count: -1, until cleared.
                if (s.remaining == 0) {
                    s.remaining = -1;
                }
                s.pathPrefix = req.get_param_value("path");
                ctx.faults.set(*fault, s);
            } else {
                ctx.faults.clear(*fault);
            }
        } else {
            res.status = 400;
            res.set_content("unknown fault: " + name + "\n", "text/plain");
            return;
        }
        res.set_content(ctx.faults.describe(), "text/plain");
    });
}

} // namespace tarnbox::service
