#include "ui/main/BodyView.h"

#include <QDesktopServices>
#include <QImage>
#include <QTextDocument>

namespace tarnbox::ui {
namespace {

BodyView::LinkOpener& linkOpener()
{
    static BodyView::LinkOpener opener;
    return opener;
}

bool isOpenable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

bool isTagEnd(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The page with every <link> tag closed where it stands. The document takes an unclosed <link>
// outside <head> for an element that hides all that follows, which blanked the whole message; the
// link itself still goes through loadResource, which loads nothing.
std::string withLinkTagsClosed(const std::string& page)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        if (at + 5 >= page.size() || !isTagEnd(page[at + 5]) ||
            QByteArray::fromRawData(page.data() + at + 1, 4).toLower() != "link")
            continue;
        // The tag ends at the first ">" outside a quoted value.
        char quote = 0;
        std::size_t end = at + 5;
        for (; end < page.size(); ++end) {
            const char c = page[end];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (end >= page.size())
            break; // a tag cut off at the end hides nothing
        out.append(page, from, end - from);
        if (page[end - 1] != '/')
            out += " /";
        from = end;
        at = end;
    }
    if (from == 0)
        return page;
    out.append(page, from, std::string::npos);
    return out;
}

QImage blankImage()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

BodyView::BodyView(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &BodyView::openLink);
}

void BodyView::showBody(const std::vector<std::string>& lines)
{
    std::string page;
    for (const std::string& line : lines) {
        page += line;
        page += "\r\n";
    }
    page = withLinkTagsClosed(page);
    setHtml(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
}

void BodyView::clearBody()
{
    clear();
}

QVariant BodyView::loadResource(int type, const QUrl& name)
{
    // A null answer would let QTextDocument decode a data: URL itself (wanted for images), but also read
    // local and resource files itself (not wanted): every other answer is a non-null blank.
    if (type == QTextDocument::ImageResource) {
        if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
            return {};
        return blankImage();
    }
    if (type == QTextDocument::StyleSheetResource || type == QTextDocument::HtmlResource ||
        type == QTextDocument::MarkdownResource)
        return QStringLiteral("");
    return QByteArray("");
}

void BodyView::setLinkOpener(LinkOpener opener)
{
    linkOpener() = std::move(opener);
}

void BodyView::setOwnLinks(const QString& scheme, LinkOpener handler)
{
    ownScheme_ = scheme.toLower();
    ownLinks_ = std::move(handler);
}

void BodyView::openLink(const QUrl& url)
{
    if (ownLinks_ && !ownScheme_.isEmpty() && url.scheme().toLower() == ownScheme_) {
        ownLinks_(url);
        return;
    }
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment()); // a link within the body
        return;
    }
    if (!isOpenable(url))
        return;
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace tarnbox::ui
