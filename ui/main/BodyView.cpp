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
