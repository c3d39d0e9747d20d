#include "ListJsonLines.h"

#include "JsonLines.h"

#include <cstdint>
#include <optional>

namespace tarnbox::tools {

namespace {

// Builds one object, leaving out the members whose value is not known.
class JsonObject
{
public:
    // The object starts with its kind and stays open, so each later member can begin with a comma;
    // line() closes a copy.
    explicit JsonObject(const char* kind) : text_("{\"kind\":\"" + std::string(kind) + '"') {}

    JsonObject& add(const char* key, const std::optional<std::int64_t>& value)
    {
        if (value)
            member(key, std::to_string(*value));
        return *this;
    }
    JsonObject& add(const char* key, const std::optional<std::string>& value)
    {
        if (value)
            member(key, JsonString(*value));
        return *this;
    }
    // A flag that is only ever said when set ("estimate":true).
    JsonObject& flag(const char* key, const std::optional<bool>& value)
    {
        if (value.value_or(false))
            member(key, "true");
        return *this;
    }
    std::string line() const { return text_ + "}\n"; }

private:
    // The key is written unescaped, so it must be a plain literal.
    void member(const char* key, const std::string& json)
    {
        text_ += ",\"";
        text_ += key;
        text_ += "\":";
        text_ += json;
    }
    std::string text_;
};

} // namespace

std::string PageJsonLine(const protocol::ListSummary& summary)
{
    return JsonObject("page")
        .add("start", summary.start)
        .add("size", summary.pageSize)
        .add("total", summary.total)
        .flag("estimate", summary.estimate)
        .line();
}

std::string CountsJsonLine(const protocol::UnreadCounts& counts)
{
    return JsonObject("counts")
        .add("inbox", counts.inboxUnread)
        .add("spam", counts.spamUnread)
        .add("drafts", counts.drafts)
        .line();
}

std::string LabelJsonLines(const std::vector<protocol::LabelCount>& labels)
{
    std::string lines;
    // Each label gets its own object, so no labels give an empty string.
    for (const auto& label : labels)
        lines += JsonObject("label").add("name", std::optional(label.name)).add("unread", label.unread).line();
    return lines;
}

std::string QuotaJsonLine(const protocol::Quota& quota)
{
    return JsonObject("quota").add("used", quota.used).add("total", quota.total).add("percent", quota.percent).line();
}

} // namespace tarnbox::tools
