#include "search/FullText.h"

namespace tarnbox::search {

std::string FullTextString(const std::string& text)
{
    std::string out = "\"";
    for (char ch : text) {
        out += ch;
        if (ch == '"')
            out += '"';
    }
    return out + '"';
}

const char* FullTextColumn(SearchTerm::Kind kind)
{
    switch (kind) {
    case SearchTerm::Kind::From:
        return "sender : ";
    case SearchTerm::Kind::To:
        return "recipients : ";
    case SearchTerm::Kind::Subject:
        return "subject : ";
    case SearchTerm::Kind::Filename:
        return "filenames : ";
    default:
        return "";
    }
}

} // namespace tarnbox::search
