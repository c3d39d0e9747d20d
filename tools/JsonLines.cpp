#include "JsonLines.h"

namespace tarnbox::tools {

namespace {

const char* jsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string text(std::string_view codePageText, const core::CodePage& codePage)
{
    // Conversion comes first because JsonString expects UTF-8; raw code-page bytes from 0x80 up
    // could be taken for broken sequences.
    return JsonString(codePage.toUtf8(codePageText));
}

std::string wide(const std::u16string& wideText, const core::CodePage& codePage)
{
    // There are two steps, so UTF-16 names are limited to what the code page can represent, like
    // the other fields.
    return JsonString(codePage.toUtf8(codePage.fromUtf16(wideText)));
}

} // namespace

std::string JsonString(std::string_view utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80) {
            char32_t cp;
            const std::size_t n = core::DecodeUtf8(utf8, i, cp);
            // A byte that starts no valid sequence is replaced alone: a, 0xFF, b gives a, U+FFFD,
            // b.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(utf8.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

std::string ThreadJsonLine(const protocol::ThreadRow& row, const core::CodePage& codePage)
{
    return std::string(R"({"kind":"thread","threadId":)") + text(row.ThreadId, codePage) + R"(,"from":)" +
           wide(row.From, codePage) + R"(,"subject":)" + text(row.Subject, codePage) + R"(,"snippet":)" +
           text(row.Snippet, codePage) + R"(,"date":)" + text(row.Date, codePage) + R"(,"unread":)" +
           jsonBool(row.Unread) + R"(,"starred":)" + jsonBool(row.Starred) + R"(,"hasAttachments":)" +
           jsonBool(row.HasAttachments) + "}\n";
}

std::string MessageJsonLine(const protocol::MessageRow& row, const core::CodePage& codePage)
{
    return std::string(R"({"kind":"message","messageId":)") + text(row.MessageId, codePage) + R"(,"sender":)" +
           wide(row.Sender, codePage) + R"(,"receiver":)" + wide(row.Receiver, codePage) + R"(,"subject":)" +
           text(row.Subject, codePage) + R"(,"snippet":)" + text(row.Snippet, codePage) + R"(,"date":)" +
           text(row.Date, codePage) + R"(,"starred":)" + jsonBool(row.Starred) + R"(,"hasAttachments":)" +
           jsonBool(row.HasAttachments) + R"(,"unread":)" + jsonBool(row.Unread) + "}\n";
}

std::string BodyJsonLine(std::string_view line, const core::CodePage& codePage)
{
    // A line break inside the text is escaped by JsonString, so the object stays on one output
    // line.
    return std::string(R"({"kind":"body","text":)") + text(line, codePage) + "}\n";
}

std::string CardJsonLine(const protocol::MessageCard& card, const core::CodePage& codePage)
{
    std::string attachments;
    for (const protocol::CardAttachment& a : card.attachments) {
        // Still empty means this is the first object, so two attachments get one comma between
        // them and none leave the array as [].
        attachments += attachments.empty() ? "" : ",";
        // The size is written as a JSON string like the other fields, not as a number.
        attachments += R"({"id":)" + text(a.id, codePage) + R"(,"name":)" + text(a.name, codePage) + R"(,"type":)" +
                       text(a.type, codePage) + R"(,"size":)" + text(a.size, codePage) + "}";
    }
    return std::string(R"({"kind":"card","messageId":)") + text(card.messageId, codePage) + R"(,"from":)" +
           text(card.fromName, codePage) + R"(,"address":)" + text(card.fromAddress, codePage) + R"(,"to":)" +
           text(card.to, codePage) + R"(,"cc":)" + text(card.cc, codePage) + R"(,"date":)" + text(card.date, codePage) +
           R"(,"attachments":[)" + attachments + "]}\n";
}

std::string ActionJsonLine(std::string_view threadId, bool done, std::string_view message,
                           const core::CodePage& codePage)
{
    // done is a bare true or false, and message is written even when empty, as "".
    return std::string(R"({"kind":"action","threadId":)") + text(threadId, codePage) + R"(,"done":)" + jsonBool(done) +
           R"(,"message":)" + text(message, codePage) + "}\n";
}

std::string ContactJsonLine(const protocol::Contact& contact, const core::CodePage& codePage)
{
    std::string line = "{\"kind\":\"contact\",\"name\":" + JsonString(codePage.toUtf8(contact.name)) +
                       ",\"address\":" + JsonString(codePage.toUtf8(contact.address)) +
                       ",\"mailed\":" + std::to_string(contact.timesMailed);
    if (contact.lastMailed > 0)
        line += ",\"lastMailed\":" + std::to_string(contact.lastMailed);
    return line + "}\n";
}

} // namespace tarnbox::tools
