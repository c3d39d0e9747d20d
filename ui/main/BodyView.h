#pragma once

#include <QTextBrowser>

#include <functional>
#include <string>
#include <vector>

namespace tarnbox::ui {

// The message body. A body is hostile input: nothing in it runs (QTextBrowser has no scripts), nothing
// is loaded from the network, the disk or the program's resources (only inline data: images), and a
// clicked link leaves the program only when it is http, https or mailto.
class BodyView : public QTextBrowser
{
    Q_OBJECT

public:
    using LinkOpener = std::function<void(const QUrl&)>;

    explicit BodyView(QWidget* parent = nullptr);

    // Shows the body lines (UTF-8), each ended by CR LF, as HTML.
    void showBody(const std::vector<std::string>& lines);
    // Shows the empty page.
    void clearBody();

    // Answers every resource but an inline data: image with a blank, so that the document does not
    // fall back to reading the file itself.
    QVariant loadResource(int type, const QUrl& name) override;

    // Test seam: where accepted links go; an empty function restores QDesktopServices::openUrl.
    static void setLinkOpener(LinkOpener opener);

    // Links of this scheme are the program's own (the controls of a message card) and go to handler,
    // never outside. The scheme should be one a body cannot guess.
    void setOwnLinks(const QString& scheme, LinkOpener handler);

    // What the status bar says of a link under the pointer (its address), empty when none is.
    static QString HoverText(const QUrl& url, const QString& ownScheme = {});

signals:
    // The pointer is over a link (its text for the status bar) or left it (empty).
    void linkHovered(const QString& text);
    // A clicked link that does not leave the program, or that no program took: why.
    void linkNotOpened(const QString& text);

private:
    void openLink(const QUrl& url);
    QString ownScheme_;
    LinkOpener ownLinks_;
};

} // namespace tarnbox::ui
