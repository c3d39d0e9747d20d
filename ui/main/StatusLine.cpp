#include "StatusLine.h"

#include "Operation.h"
#include "ui/common/ElidedLabel.h"

#include <QAccessible>
#include <QLabel>
#include <QStatusBar>

namespace tarnbox::ui {

namespace {

QLabel* Permanent(QStatusBar* bar, const char* name, const QString& accessibleName)
{
    auto* line = new QLabel;
    line->setObjectName(QLatin1String(name));
    line->setAccessibleName(accessibleName);
    bar->addPermanentWidget(line);
    return line;
}

} // namespace

StatusLine::StatusLine(QStatusBar* bar, QObject* parent) : QObject(parent), bar_(bar), text_(new ElidedLabel)
{
    bar_->setObjectName(QStringLiteral("StatusBar1"));
    bar_->setAccessibleName(QStringLiteral("Status"));
    bar_->setSizeGripEnabled(true);
    text_->setObjectName(QStringLiteral("StatusText"));
    text_->setTextFormat(Qt::PlainText); // service and page text: never markup
    text_->setAccessibleName(QStringLiteral("Status"));
    bar_->addWidget(text_);
    offerLink_ = new QLabel;
    offerLink_->setObjectName(QStringLiteral("StatusLink"));
    bar_->addWidget(offerLink_, 1); // right after the text it belongs to; the rest of the width
    pageLine_ = Permanent(bar_, "PageLine", QStringLiteral("Threads shown"));
    quotaLine_ = Permanent(bar_, "QuotaLine", QStringLiteral("Quota"));
    offlineLine_ = Permanent(bar_, "OfflineLine", QStringLiteral("Offline"));
    offlineLine_->setTextFormat(Qt::PlainText);
    offlineLine_->hide();
}

void StatusLine::setOffline(const QString& text)
{
    offlineLine_->setText(text);
    offlineLine_->setVisible(!text.isEmpty());
}

QString StatusLine::text() const
{
    return text_->text();
}

void StatusLine::setText(const QString& text)
{
    text_->setText(text);
    text_->setToolTip(text); // a long failure ends in "…" beside the page line
    text_->setAccessibleDescription(text);
    bar_->setAccessibleDescription(text);
    QAccessibleEvent event(text_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

void StatusLine::serviceReached(engine::OperationKind kind, bool reached, const QString& detail)
{
    if (reached && text_->text() == UnreachableText())
        setText(QString()); // answered again: the state it named is over
    using Kind = engine::OperationKind;
    if (reached || kind == Kind::SignIn || kind == Kind::Send || kind == Kind::Download || kind == Kind::Original)
        return; // these keep their own words (a send's box, a file's name)
    setText(UnreachableText());
    text_->setToolTip(detail);
}

} // namespace tarnbox::ui
