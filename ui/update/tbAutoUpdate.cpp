#include "tbAutoUpdate.h"

#include "ui/main/BodyView.h"
#include "ui/main/EngineBridge.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tarnbox::ui {

namespace {

// One opener shared by every window, created empty on first use.
TfmAutoUpdate::UrlOpener& urlOpener()
{
    static TfmAutoUpdate::UrlOpener opener;
    return opener;
}

QLabel* ValueLabel(const char* name)
{
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText); // the published banner is the site's text, never markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TfmAutoUpdate::TfmAutoUpdate(EngineBridge& bridge, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), bridge_(bridge)
{
    setObjectName(QStringLiteral("fmAutoUpdate"));
    setWindowTitle(QStringLiteral("Check for Update"));
    resize(466, 310);

    lbtCurrent = ValueLabel("lbtCurrent");
    lbtUpdateVersion = ValueLabel("lbtUpdateVersion");
    WebBrowser1 = new BodyView;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setMinimumSize(417, 113);
    btnDownload = new QPushButton(QStringLiteral("Download"));
    btnDownload->setObjectName(QStringLiteral("btnDownload"));
    btnDownload->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("Close"));
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto buddy = [](const QString& text, QWidget* of) {
        auto* label = new QLabel(text);
        label->setBuddy(of);
        of->setAccessibleName(text);
        return label;
    };
    auto* grid = new QGridLayout;
    grid->addWidget(buddy(QStringLiteral("Your Current Version"), lbtCurrent), 0, 0);
    grid->addWidget(lbtCurrent, 0, 1);
    grid->addWidget(buddy(QStringLiteral("Most Update version"), lbtUpdateVersion), 1, 0);
    grid->addWidget(lbtUpdateVersion, 1, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnDownload);
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buddy(QStringLiteral("Change Log"), WebBrowser1));
    layout->addWidget(WebBrowser1, 1);
    layout->addLayout(buttons);

    connect(btnDownload, &QPushButton::clicked, this, &TfmAutoUpdate::Download);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

QString TfmAutoUpdate::DownloadURL() const
{
    return QString::fromStdString(bridge_.engine().service().downloadUrl());
}

void TfmAutoUpdate::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void TfmAutoUpdate::BeginCheck(const QString& banner)
{
    currentBanner_ = banner;
    lbtCurrent->setText(banner);
    lbtUpdateVersion->setText(QStringLiteral("Checking..."));
    differs_.reset();
    page_.clear();
    history_ = bridge_.fetchHistoryPage();
    connect(history_.get(), &Operation::pageText, this, [this](const QString& text) { page_ = text; });
    connect(history_.get(), &Operation::finished, this, &TfmAutoUpdate::onFinished);
}

void TfmAutoUpdate::onFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(history_); // let go of once this slot returns
    if (!outcome.ok()) {
        // No page is no news of a version: nothing to download.
        differs_.reset();
        lbtUpdateVersion->setText(QStringLiteral("The maker's site could not be reached."));
        WebBrowser1->setPlainText(QStringLiteral("The history page could not be loaded: ") +
                                  QString::fromStdString(outcome.message));
        emit checkFinished(false);
        return;
    }
    // The view loads nothing the page names; its rendered text gives the published banner.
    WebBrowser1->setHtml(page_);
    const QString text = WebBrowser1->document()->toPlainText();
    const QString published = text.section(QLatin1Char('\n'), 0, 0);
    lbtUpdateVersion->setText(published);
    differs_ = published != currentBanner_; // case and blanks count
    if (*differs_)
        btnDownload->setEnabled(true);
    page_.clear();
    emit checkFinished(*differs_);
}

void TfmAutoUpdate::Download()
{
    const QUrl url(DownloadURL());
    // An empty std::function tests false, which selects the desktop's own handler.
    if (urlOpener())
        urlOpener()(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace tarnbox::ui
