/*
 * Fills a store with two accounts and a mailbox of invented mail, once. createDemo drives it
 * inside one transaction: the first kHandWritten threads come from the template tables, later ones
 * from corpusThread, which draws its words and senders from a Corpus. All variety comes from Rng
 * streams with fixed seeds, so each draw shifts the ones after it, and adding, removing or
 * reordering a draw changes the mail that follows. Dates are counted back from a single "now". The
 * search index is merged last, after the commit.
 */
#include "service/Demo.h"

#include "service/Store.h"
#include "service/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <vector>

namespace tarnbox::service {

namespace {

// splitmix64: the same seed gives the same mailbox on every machine.
class Rng
{
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // The state moves by a fixed step that wraps at 64 bits, and the shifts and multiplications
    // scramble only the returned value, not the state.
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // Spends one draw whatever the percentage: 0 is never true and 100 always is.
    bool chance(int percent) { return below(100) < percent; }
    // The array's length enters the draw, so adding an entry to a table changes what the same seed
    // picks from it.
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items)
    {
        return items[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    std::uint64_t state_;
};

struct Person
{
    const char* name;
    const char* address;
};

const std::array<Person, 8> kPeople = {{
    {"Ann Lee", "ann.lee@example.com"},
    {"Bob Martin", "bob@example.org"},
    {"Zo\u00eb M\u00fcller", "zoe.mueller@example.de"},
    {"Jos\u00e9 N\u00fa\u00f1ez", "jose@example.es"},
    {"\u674e\u96f7", "lilei@example.cn"},
    {"\u00d8yvind Hansen", "oyvind@example.no"},
    {"Priya Sharma", "priya@example.in"},
    {"Marta Kowalska", "marta@example.pl"},
}};

// The sizes of these tables are spelled out. With fewer strings than the size says, the remaining
// entries would be null pointers, which pick could return and which must not be turned into a
// std::string.
const std::array<const char*, 12> kPersonalSubjects = {
    "Lunch on Friday?",       "Photos from the weekend",    "Re: birthday plans",       "Book recommendation",
    "Are you coming Sunday?", "Caf\u00e9 near the station", "Moving day help",          "Concert tickets",
    "Recipe you asked for",   "Long time no see!",          "Hiking trip \u2013 route", "\u00bfQu\u00e9 tal el viaje?",
};
const std::array<const char*, 10> kWorkSubjects = {
    "Quarterly report draft", "Meeting notes 11/18",     "Budget review",
    "Design review feedback", "Release checklist",       "Customer call summary",
    "Server migration plan",  "Hiring: next interviews", "Q4 roadmap",
    "Invoice #2291",
};
const std::array<const char*, 8> kOpenings = {
    "Hi,", "Hello!", "Hey there,", "Good morning,", "Hi again,", "Dear friend,", "Hallo,", "Hej!",
};
const std::array<const char*, 10> kLines = {
    "I hope this finds you well.",
    "Could you have a look at this when you get a chance?",
    "Let me know what you think \u2014 no rush.",
    "The numbers look better than last month.",
    "We could meet at the caf\u00e9 around noon.",
    "I attached the file we talked about.",
    "Thanks again for your help yesterday, it made a big difference.",
    "Does Thursday work for you, or should we move it to next week?",
    "I'll bring the maps and some snacks for the road.",
    "Talk soon, and say hi to everyone from me.",
};
const std::array<const char*, 6> kSpamSubjects = {
    "You have WON a prize!!!",  "Cheap watches",      "Re: your account", "Make money fast",
    "URGENT business proposal", "Lowest rates today",
};

// Sentences are picked independently, so one can occur twice. The separator goes before each
// sentence but the first; zero lines give an empty string.
std::string paragraph(Rng& rng, int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += std::string(i ? " " : "") + rng.pick(kLines);
    }
    return text;
}

// Greeting, a paragraph of two to four sentences, one of one to three, then the signature, parted
// by blank lines.
std::string plainBody(Rng& rng, const std::string& signature)
{
    return std::string(rng.pick(kOpenings)) + "\n\n" + paragraph(rng, 2 + rng.below(3)) + "\n\n" +
           paragraph(rng, 1 + rng.below(3)) + "\n\n" + signature;
}

// Makes 8 to 13 sections. Story numbers are issue * 100 + s, so issue 290 starts at 29000; as s
// stays below 100, two issues never share a number.
std::string newsletter(Rng& rng, int issue)
{
    std::string html = "<html><body><h1>Brisk Weekly \u2013 issue " + std::to_string(issue) +
                       "</h1>\n<p>News, tips and a long read for your week.</p>\n";
    const int sections = 8 + rng.below(6);
    for (int s = 0; s < sections; ++s) {
        html += "<h2>Story " + std::to_string(s + 1) + "</h2>\n<p>" + paragraph(rng, 6) + "</p>\n<p>" +
                paragraph(rng, 5) + " <a href=\"http://weekly.example.com/story/" + std::to_string(issue * 100 + s) +
                "\">Read more &raquo;</a></p>\n";
    }
    html += "<p><small>You receive this because you subscribed. "
            "<a href=\"http://weekly.example.com/unsubscribe\">Unsubscribe</a></small></p></body></html>";
    return html;
}

// Past the hand-written few hundred: mail drawn from a long-tailed vocabulary, so that a search
// meets rare words as well as common ones. Word ranks follow Zipf's law (the r-th word about
// 1/r as often as the first); a few hundred senders, subjects of the same words, attachments
// named after them, dated over the last four years.
constexpr int kHandWritten = 300;
constexpr std::int64_t kCorpusYears = 4;

// The tables are filled once in the constructor and only read afterwards. The methods are const
// and take the Rng from the caller, so the randomness stays with the caller's stream.
class Corpus
{
public:
    Corpus()
    {
        // The most common words of mail, then made-up ones from syllables for the long tail.
        static const char* const head[] = {
            "the",      "to",        "and",      "a",       "of",       "you",     "i",       "in",       "for",
            "is",       "on",        "it",       "we",      "that",     "this",    "with",    "be",       "have",
            "are",      "will",      "your",     "at",      "can",      "me",      "if",      "please",   "thanks",
            "as",       "from",      "not",      "all",     "so",       "hope",    "well",    "know",     "let",
            "meeting",  "time",      "next",     "week",    "just",     "would",   "about",   "today",    "could",
            "call",     "see",       "review",   "project", "update",   "team",    "send",    "new",      "good",
            "get",      "work",      "draft",    "report",  "budget",   "plan",    "notes",   "friday",   "morning",
            "question", "file",      "attached", "office",  "lunch",    "travel",  "invoice", "schedule", "agenda",
            "customer", "release",   "design",   "numbers", "weekend",  "photos",  "dinner",  "family",   "contract",
            "server",   "budgeting", "quarter",  "holiday", "birthday", "tickets", "garden",  "kitchen",  "library",
            "museum",   "harbour",   "mountain", "river",   "village",  "station",
        };
        static const char* const syllables[] = {"ka",  "lo",  "mi",  "ren", "tas", "vel", "dor", "pi", "sun", "bra",
                                                "que", "zil", "mon", "tu",  "fer", "gal", "ish", "or", "ne",  "ab",
                                                "cri", "den", "ho",  "jun", "lis", "pa",  "ros", "ty", "wen", "xo"};
        // Derived from the table, so the loops below follow when syllables are added.
        constexpr int n = sizeof syllables / sizeof *syllables;
        for (const char* w : head) {
            words_.emplace_back(w);
        }
        // For each pair, c takes -1, 6, 13, 20 and 27, giving one two-syllable word and four of
        // three: "kaka", "kakador", "kakatu", "kakacri", "kakaty". The 4000 limit is tested in all
        // three loops, so the list stops exactly there.
        for (int a = 0; a < n && words_.size() < 4000; ++a) {
            for (int b = 0; b < n && words_.size() < 4000; ++b) {
                for (int c = -1; c < n && words_.size() < 4000; c += 7) {
                    words_.push_back(std::string(syllables[a]) + syllables[b] + (c < 0 ? "" : syllables[c]));
                }
            }
        }
        // Running totals of the weights 1/rank: 1, 1.5, 1.833 and so on. They rise strictly, as
        // the binary search in word() needs, and the last one is the total weight.
        double sum = 0;
        for (std::size_t r = 0; r < words_.size(); ++r) {
            sum += 1.0 / static_cast<double>(r + 1);
            cumulative_.push_back(sum);
        }
        static const char* const first[] = {"Ann",   "Bob",   "Priya", "Marta", "Jos\u00e9", "Zo\u00eb", "Kenji",
                                            "Lena",  "Omar",  "Ines",  "Tariq", "Sofia",     "Liam",     "Aiko",
                                            "Nadia", "Pavel", "Chloe", "Ravi",  "Greta",     "Hugo",     "Mei",
                                            "Yusuf", "Elin",  "Dario", "Fatima"};
        static const char* const last[] = {"Lee",         "Martin", "Sharma", "Kowalska", "N\u00fa\u00f1ez",
                                           "M\u00fcller", "Tanaka", "Berg",   "Haddad",   "Costa",
                                           "Okafor",      "Rossi",  "Walsh",  "Sato",     "Novak",
                                           "Dubois",      "Iyer",   "Lind",   "Moreau",   "Chen"};
        static const char* const domains[] = {"example.com", "example.org", "example.net", "mail.example.de",
                                              "post.example.fr"};
        // 25 first names by 20 surnames make 500 people. Surnames form the inner loop, so the
        // first 40 entries are all the Anns and then all the Bobs, the group that person()
        // favours.
        for (const char* f : first) {
            for (const char* l : last) {
                std::string local = std::string(f) + "." + l;
                for (char& ch : local) {
                    // The cast to unsigned char is needed because tolower is undefined for
                    // negative values, which bytes of accented letters can have where char is
                    // signed.
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                }
                // Drops the bytes of non-ASCII letters so that the address is plain ASCII: "José
                // Núñez" becomes "jos.nez".
                local.erase(std::remove_if(local.begin(), local.end(),
                                           [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }),
                            local.end());
                // The size before the insertion picks the domain. Times 7 modulo 5 it runs 0, 2,
                // 4, 1, 3, so neighbours differ and all five domains are used in turn.
                people_.push_back(
                    {std::string(f) + " " + l, local + "@" + domains[(people_.size() * 7) % std::size(domains)]});
            }
        }
    }

    const std::string& word(Rng& rng) const
    {
        // Scales a draw to the range from 0 up to, but not including, the total weight. The first
        // running total above it names the word: 0.4 gives index 0, "the", and 1.2 gives index 1,
        // "to", as 1.5 is the first total above 1.2.
        const double at = static_cast<double>(rng.next() % 1000000007ULL) / 1000000007.0 * cumulative_.back();
        const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), at);
        // The clamp keeps the index valid should rounding ever bring the value up to the total,
        // where upper_bound returns the end.
        return words_[std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), words_.size() - 1)];
    }

    // A count of zero gives an empty string. corpusThread writes to the first character of the
    // result, so it must ask for at least one word.
    std::string words(Rng& rng, int count) const
    {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += (i ? " " : "") + word(rng);
        }
        return out;
    }

    // Senders are long-tailed too: a few write most of the mail.
    const std::pair<std::string, std::string>& person(Rng& rng) const
    {
        const int a = rng.below(static_cast<int>(people_.size()));
        // In 60 of 100 cases the index is folded into the first 40 people: 123 becomes 3.
        // Otherwise it stands, so everyone can still turn up.
        return people_[static_cast<std::size_t>(rng.chance(60) ? a % 40 : a)];
    }

private:
    // words_ and cumulative_ run in parallel: entry r of one is the weight total up to and
    // including word r of the other. They must keep equal length.
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
    std::vector<std::pair<std::string, std::string>> people_; // name, address
};

// One thread of the long-tailed mail, dated `newest`.
void corpusThread(Store& store, Rng& rng, const Corpus& corpus, std::int64_t account, const std::string& ownAddress,
                  std::int64_t newest, const std::function<std::string()>& newKey)
{
    // One correspondent holds for the whole thread; only a Cc draws another. The reference points
    // into the Corpus, which must outlive this call.
    const auto& person = corpus.person(rng);
    std::string subject = corpus.words(rng, 2 + rng.below(5));
    subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
    // A single draw makes the three special kinds exclusive: 4 in 100 spam, 4 trash, 5 sent only,
    // and 87 ordinary threads.
    const int kind = rng.below(100);
    const bool spam = kind < 4, trash = kind >= 4 && kind < 8, sentOnly = kind >= 8 && kind < 13;
    const bool inbox = !sentOnly && !rng.chance(25);
    // 55 in 100 threads have one message. Of the rest, 60 in 100 have two or three and the others
    // four to nine. A sent-only thread has one and skips these draws.
    const int messages = sentOnly ? 1 : 1 + (rng.chance(55) ? 0 : rng.chance(60) ? 1 + rng.below(2) : 3 + rng.below(6));
    const std::int64_t thread = store.createThread(account, subject, newest, inbox);
    std::string previousKey;
    for (int k = 0; k < messages; ++k) {
        Message m;
        const bool last = k + 1 == messages;
        // The last message has factor 0 and falls exactly on newest, the date the thread was
        // created with; the earlier ones lie before it.
        m.date = newest - static_cast<std::int64_t>(messages - 1 - k) * (600 + rng.below(20000));
        m.messageKey = newKey();
        m.inReplyTo = previousKey;
        m.subject = k == 0 ? subject : "Re: " + subject;
        // Writers alternate, the correspondent first, so the demo user has the odd positions. A
        // thread of two ends with the user's own message and is never unread.
        const bool mine = sentOnly || k % 2 == 1;
        m.fromName = mine ? "Demo User" : person.first;
        m.fromAddress = mine ? ownAddress : person.second;
        m.to = mine ? person.first + " <" + person.second + ">" : "Demo User <" + ownAddress + ">";
        if (!mine && rng.chance(15)) {
            const auto& other = corpus.person(rng);
            m.cc = other.first + " <" + other.second + ">";
        }
        m.sent = mine;
        std::string body = corpus.words(rng, 8 + rng.below(20)) + ".\n\n" + corpus.words(rng, 6 + rng.below(30)) + ".";
        body[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
        // Signed with the first word of the sender's name. Without a space find returns npos and
        // substr keeps the whole name.
        m.body = body + "\n\n" + m.fromName.substr(0, m.fromName.find(' '));
        // The draw comes last, so it is spent only when the message could be unread at all. Moving
        // it forward would shift all later draws.
        m.unread = !mine && last && !trash && rng.chance(spam ? 80 : 20);
        m.starred = last && !spam && rng.chance(6);
        const std::int64_t id = store.addMessage(thread, m);
        // Only the opening message of a thread can carry an attachment, and its file name is two
        // words of the vocabulary, so searches can meet it as well.
        if (k == 0 && rng.chance(14)) {
            static const char* const kinds[][2] = {{".pdf", "application/pdf"}, {".docx", "application/octet-stream"},
                                                   {".png", "image/png"},       {".csv", "text/csv"},
                                                   {".zip", "application/zip"}, {".txt", "text/plain"}};
            const auto& type = kinds[rng.below(6)];
            store.addAttachment(id, corpus.word(rng) + "-" + corpus.word(rng) + type[0], type[1],
                                corpus.words(rng, 12) + "\n");
        }
        previousKey = m.messageKey;
    }
    if (rng.chance(35)) {
        static const char* const labels[] = {"work", "family", "friends", "lists", "travel", "receipts", "projects"};
        store.addLabel(account, thread, labels[rng.below(7)]);
    }
    // createThread takes no spam or trash flag, so the row is updated afterwards, and only for the
    // few threads that need it.
    if (spam || trash) {
        Query(store.connection(), "UPDATE threads SET in_spam=?2, in_trash=?3 WHERE id=?1")
            .with(thread, spam ? 1 : 0, trash ? 1 : 0)
            .run();
    }
}

} // namespace

// Returns true when the demo was created and false when its user already exists. In that case
// neither passwords nor mail are touched, so it can be called on each start.
bool createDemo(Connection& conn, const DemoOptions& o)
{
    Store store(conn);
    // The schema has to come before findAccount, which queries the tables it creates.
    Store::createSchema(conn);
    if (store.findAccount(kDemoUser)) {
        return false;
    }
    // Both passwords are hashed before the transaction opens, so the time this takes does not
    // lengthen it.
    const std::string demoHash = hashPassword(o.password, o.cost);
    const std::string otherHash = hashPassword(o.otherPassword, o.cost);
    Transaction tx(conn);
    const std::string domain = store.mailDomain();
    const std::int64_t demo = store.createAccount(kDemoUser, "Demo User", demoHash);
    const std::int64_t other = store.createAccount(kOtherUser, "Kim Park", otherHash);
    const std::string demoAddress = std::string(kDemoUser) + "@" + domain;
    const std::string otherAddress = std::string(kOtherUser) + "@" + domain;
    // Set only when missing or empty, so a value chosen earlier is kept.
    if (store.setting("invites-free", "").empty()) {
        store.setSetting("invites-free", "3");
    }
    Rng rng(20041125);
    // Read once and used for all dates below. Passing a positive o.now makes the dates repeatable
    // too, not just the texts.
    const std::int64_t now = o.now > 0 ? o.now : unixNow();
    int serial = 0;
    // The counter is captured by reference and shared by template threads, corpus threads and the
    // welcome note, so no key occurs twice in a run.
    auto newKey = [&] { return "<demo." + std::to_string(++serial) + "@" + domain + ">"; };

    // The long-tailed mail fills the years before the hand-written threads, each date a step older.
    const std::int64_t tailStart = now - kHandWritten * 5 * 3600;
    // Corpus threads are 5 hours apart until they would reach back past kCorpusYears, then closer.
    // With 100,300 threads, 120,744,000 seconds are shared by 100,000 of them, 1207 each. The
    // condition also keeps the divisor above zero.
    const std::int64_t tailStep =
        o.threads > kHandWritten
            ? std::min<std::int64_t>(5 * 3600, (kCorpusYears * 365 * 86400 - kHandWritten * 5 * 3600) /
                                                   (o.threads - kHandWritten))
            : 0;
    std::optional<Corpus> corpus;
    // A stream of its own: changing the draws of the template threads leaves the words and senders
    // of the long tail as they were.
    Rng tailRng(20270103);
    for (int i = 0; i < o.threads; ++i) {
        if (i >= kHandWritten) {
            if (!corpus) {
                corpus.emplace();
            }
            // With enough threads the integer division above gives 0, and below(0) would divide by
            // zero.
            const std::int64_t step = std::max<std::int64_t>(1, tailStep);
            // The random part is smaller than one step, so each thread stays within its own slot
            // and dates keep falling as i grows.
            corpusThread(store, tailRng, *corpus, demo, demoAddress,
                         tailStart - (i - kHandWritten) * step - tailRng.below(static_cast<int>(step)), newKey);
            continue;
        }
        // Slots are 5 hours wide and the random part is under 3, so a higher index is always
        // older: thread 2 lies 10 to 13 hours back, thread 3 at least 15.
        const std::int64_t newest = now - static_cast<std::int64_t>(i) * 5 * 3600 - rng.below(3 * 3600);
        // One draw from 0 to 99 selects the template through the rising limits below: 38 personal,
        // 20 work, 15 newsletter, 8 travel, 5 spam, 4 trash, 4 sent only, 2 drafts and 4 with Kim.
        const int kind = rng.below(100);
        Message first;
        first.date = newest;
        std::string subject;
        std::vector<std::string> labels;
        bool inbox = true, spam = false, trash = false, withFriend = false, sentOnly = false, draft = false;
        const Person& person = rng.pick(kPeople);
        int messages = 1;
        std::optional<std::pair<std::string, std::string>> attachment; // name, type
        bool html = false;
        // A fixed thread with quotes, backslashes, a closing script tag and characters beyond
        // ASCII, to show whether pages escape them. It replaces whatever kind was drawn, so a demo
        // of at least four threads always has it.
        if (i == 3) {
            subject = "Tricky \"quotes\", 'apostrophes', \\backslashes\\ and </script> D([\"x\"] ); \U0001F600";
            first.body = "Line one with \"quotes\" and a \\ backslash.\nLine two: </script><script>alert(1)"
                         "</script>\nD([\"t\",[\"fake\"]] );\n\u00c5ngstr\u00f6m, \u65e5\u672c\u8a9e, "
                         "emoji \U0001F680.\n";
            messages = 1;
        } else if (kind < 38) {
            subject = rng.pick(kPersonalSubjects);
            messages = 1 + rng.below(5);
            if (rng.chance(30)) {
                labels.push_back(rng.chance(50) ? "family" : "friends");
            }
            inbox = !rng.chance(15);
            if (rng.chance(10)) {
                attachment = std::make_pair("photo.png", "image/png");
            }
        } else if (kind < 58) {
            subject = rng.pick(kWorkSubjects);
            messages = 1 + rng.below(4);
            labels.push_back("work");
            inbox = !rng.chance(20);
            if (rng.chance(45)) {
                attachment = rng.chance(50) ? std::make_pair("report.pdf", "application/pdf")
                                            : std::make_pair("figures.csv", "text/csv");
            }
        } else if (kind < 73) {
            // Counts down as threads get older: thread 0 is issue 300 and thread 299 is issue 1,
            // so kHandWritten must not grow past 300 without changing this.
            subject = "Brisk Weekly \u2013 issue " + std::to_string(300 - i);
            html = true;
            labels.push_back("lists");
        } else if (kind < 81) {
            subject = "Your trip to " + std::string(rng.chance(50) ? "Lisbon" : "Krak\u00f3w") + " \u2013 booking " +
                      std::to_string(40000 + i);
            labels.push_back("travel");
            attachment = std::make_pair("itinerary.txt", "text/plain");
        } else if (kind < 86) {
            subject = rng.pick(kSpamSubjects);
            spam = true;
        } else if (kind < 90) {
            subject = rng.pick(kPersonalSubjects);
            trash = true;
        } else if (kind < 94) {
            subject = rng.pick(kWorkSubjects);
            sentOnly = true;
            inbox = false;
        } else if (kind < 96) {
            subject = "Notes for " + std::string(rng.pick(kWorkSubjects));
            draft = true;
            inbox = false;
        } else {
            subject = "Plans with Kim: " + std::string(rng.pick(kPersonalSubjects));
            withFriend = true;
            messages = 1 + rng.below(3);
        }

        const std::int64_t thread = store.createThread(demo, subject, newest, inbox);
        // Set only for threads with Kim, whose messages are stored twice, once in each account's
        // mailbox.
        std::optional<std::int64_t> friendThread;
        if (withFriend) {
            friendThread = store.createThread(other, subject, newest, true);
        }
        std::string previousKey;
        std::string previousId;
        for (int k = 0; k < messages; ++k) {
            Message m;
            const bool last = k + 1 == messages;
            m.date = newest - static_cast<std::int64_t>(messages - 1 - k) * (1800 + rng.below(7200));
            m.messageKey = newKey();
            m.inReplyTo = previousKey;
            // The public id of the message before, read back at the end of the previous round;
            // empty for the first.
            m.refersTo = previousId;
            m.subject = k == 0 ? subject : "Re: " + subject;
            const bool mine = sentOnly || draft || (k % 2 == 1);
            if (mine) {
                m.fromName = "Demo User";
                m.fromAddress = demoAddress;
                m.to = withFriend ? "Kim Park <" + otherAddress + ">"
                                  : std::string(person.name) + " <" + person.address + ">";
                m.sent = !draft;
                m.draft = draft;
            } else if (withFriend) {
                m.fromName = "Kim Park";
                m.fromAddress = otherAddress;
                m.to = "Demo User <" + demoAddress + ">";
            } else if (html) {
                m.fromName = "Brisk Weekly";
                m.fromAddress = "news@weekly.example.com";
                m.to = demoAddress;
            } else if (spam) {
                m.fromName = "Prize Department";
                m.fromAddress = "winner" + std::to_string(i) + "@spam.example.biz";
                m.to = demoAddress;
            } else {
                m.fromName = person.name;
                m.fromAddress = person.address;
                m.to = "Demo User <" + demoAddress + ">";
                if (rng.chance(20)) {
                    // Header text only: the second account gets no copy of this message, as
                    // friendThread is set only for threads with Kim.
                    m.cc = "Bob Martin <bob@example.org>, " + otherAddress;
                }
            }
            if (i == 3) {
                m.fromName = person.name;
                m.fromAddress = person.address;
                m.body = first.body;
            } else if (html) {
                m.html = true;
                m.body = newsletter(rng, 300 - i);
            } else {
                const std::string signature = mine ? "Demo" : std::string(m.fromName).substr(0, m.fromName.find(' '));
                m.body = plainBody(rng, signature);
            }
            m.unread = !mine && last && !trash && rng.chance(spam ? 80 : 28);
            m.starred = last && !spam && rng.chance(10);
            const std::int64_t id = store.addMessage(thread, m);
            if (attachment && k == 0) {
                std::string bytes;
                if (attachment->second == std::string("image/png")) {
                    static const unsigned char png[] = {
                        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
                        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
                    // The length is passed explicitly because the data contains zero bytes, at
                    // which a plain C string would end.
                    bytes.assign(reinterpret_cast<const char*>(png), sizeof png);
                } else if (attachment->second == std::string("application/pdf")) {
                    bytes = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]"
                            "/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
                } else {
                    bytes = subject + "\n\n" + paragraph(rng, 4) + "\n";
                }
                store.addAttachment(id, attachment->first, attachment->second, bytes);
            }
            // Kim's copy has the same key but the flags seen from the other side. In a thread of
            // two the demo user wrote last, so Kim's copy of that message is unread; with one or
            // three Kim wrote last and nothing is.
            if (friendThread) {
                Message copy = m;
                copy.bcc.clear();
                // The id names a message in the demo user's mailbox and would mean nothing in
                // Kim's.
                copy.refersTo.clear();
                const bool friendWrote = m.fromAddress == otherAddress;
                copy.sent = friendWrote;
                copy.unread = !friendWrote && last;
                copy.starred = false;
                store.addMessage(*friendThread, copy);
            }
            previousKey = m.messageKey;
            {
                // addMessage returns only the row id, while refersTo holds public ids, so the
                // public one is fetched for the next message.
                Query q(conn, "SELECT public_id FROM messages WHERE id=?1");
                q.with(id);
                previousId = q.next() ? q.text(0) : "";
            }
        }
        for (const std::string& l : labels) {
            store.addLabel(demo, thread, l);
        }
        Query(conn, "UPDATE threads SET in_spam=?2, in_trash=?3 WHERE id=?1")
            .with(thread, spam ? 1 : 0, trash ? 1 : 0)
            .run();
    }
    // A welcome note for the second account, so its inbox is never empty.
    Message welcome;
    // Stored only in Kim's mailbox; the demo account keeps no sent copy of it.
    welcome.messageKey = newKey();
    welcome.fromName = "Demo User";
    welcome.fromAddress = demoAddress;
    welcome.to = otherAddress;
    welcome.subject = "Welcome, Kim";
    welcome.body = "Hi Kim,\n\nThis is your mailbox on the local service. Write back any time.\n\nDemo";
    welcome.date = now - 60;
    welcome.unread = true;
    store.addMessage(store.createThread(other, welcome.subject, welcome.date, true), welcome);
    // Accounts, setting and mail are committed together, and the index is merged only after that,
    // outside the transaction.
    tx.commit();
    // Written thread by thread, the search index is left in many segments, each of which every
    // search reads: merged into one, as an index built at once is.
    conn.exec("INSERT INTO thread_search(thread_search) VALUES('optimize')");
    return true;
}

} // namespace tarnbox::service
