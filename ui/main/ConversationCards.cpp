/*
 * Draws a conversation into the body view as a run of cards and turns clicks on their links into
 * signals. Cards wait in cards_, and drawn_ counts how many from the front are already in the
 * document, so drawSome() can go on where it stopped, one slice per turn of the event loop. A body
 * that arrives later changes a card in the middle, which is met by emptying the document and
 * drawing from the first card again. A wanted scroll position waits in scrollTarget_ until its
 * card is drawn.
 */
#include "ConversationCards.h"

#include "BodyView.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace tarnbox::ui {

namespace {

// The clock is read between cards, so one large card can take longer than this.
constexpr qint64 kSliceMs = 12; // drawing per turn of the event loop

QString Html(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped();
}

// Encoding leaves no quote or angle bracket to break the name attribute: the id a/b gives
// card-a%2Fb.
QString AnchorOf(const std::string& messageId)
{
    return QStringLiteral("card-") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(messageId)));
}

} // namespace

QString CardHeadHtml(const protocol::MessageCard& card, const QString& anchor,
                     const std::function<QString(const QString&, const std::string&)>& link)
{
    const QString name = card.fromName.empty() ? Html(card.fromAddress) : Html(card.fromName);
    if (card.collapsed()) {
        // All values go into one arg() call, which replaces the places in a single pass. With
        // chained calls, a %2 inside an encoded id or a sender's name would be taken for a place
        // of its own.
        return QStringLiteral("<p><a name=\"%1\" href=\"%2\"><b>%3</b></a> &nbsp; %4 &nbsp; "
                              "<span style=\"color:#666\">%5</span></p>")
            .arg(anchor, link(QStringLiteral("expand"), {}), name, Html(card.snippet), Html(card.date));
    }
    QString html = QStringLiteral("<p style=\"background:#eef\"><a name=\"%1\"><b>%2</b></a> &lt;%3&gt; "
                                  "<span style=\"color:#666\">%4</span>")
                       .arg(anchor, name, Html(card.fromAddress), Html(card.date));
    html += QStringLiteral("<br>To: ") + Html(card.to);
    if (!card.cc.empty())
        html += QStringLiteral("<br>Cc: ") + Html(card.cc);
    html += QStringLiteral("<br><a href=\"%1\">Show original</a> &nbsp; <a href=\"%2\">Add sender to contacts</a></p>")
                .arg(link(QStringLiteral("original"), {}), link(QStringLiteral("addsender"), {}));
    for (const protocol::CardAttachment& a : card.attachments) {
        html += QStringLiteral("<p>&#128206; <b>%1</b> (%2, %3) &nbsp; <a href=\"%4\">Save\u2026</a> &nbsp; "
                               "<a href=\"%5\">Open</a></p>")
                    .arg(Html(a.name), Html(a.type), Html(a.size), link(QStringLiteral("save"), a.id),
                         link(QStringLiteral("open"), a.id));
    }
    return html;
}

ConversationCards::ConversationCards(BodyView* view, QObject* parent)
    : QObject(parent), view_(view),
      scheme_(QStringLiteral("tbcard-") + QString::number(QRandomGenerator::system()->generate64(), 36))
{
    view_->setOwnLinks(scheme_, [this](const QUrl& url) { control(url); });
}

// The view keeps the old text for now; addCards() empties it when the next cards come. A
// drawSome() still queued does no harm, as it finds no cards to draw or starts on the new ones.
void ConversationCards::clear()
{
    cards_.clear();
    drawn_ = 0;
    scrollTarget_.clear();
}

// The pointer is into cards_, so it holds only until cards are added or cleared.
const protocol::MessageCard* ConversationCards::card(const std::string& messageId) const
{
    for (const auto& c : cards_)
        if (c.messageId == messageId)
            return &c;
    return nullptr;
}

void ConversationCards::addCards(std::vector<protocol::MessageCard>& cards)
{
    if (cards_.empty() && drawn_ == 0)
        view_->clearBody();
    // The cards are moved out, so the caller's vector keeps its length but its elements are spent.
    for (auto& c : cards)
        cards_.push_back(std::move(c));
    if (drawn_ == 0 && !drawing_) {
        drawSome(); // the first card at once, ahead of the rows queued behind it
    } else if (!drawing_) {
        // When a turn is already queued nothing more is needed, since drawSome() reads the size of
        // cards_ when it runs and so finds the new ones.
        drawing_ = true;
        QTimer::singleShot(0, this, &ConversationCards::drawSome);
    }
}

void ConversationCards::fillBodies(std::vector<protocol::MessageCard>& cards)
{
    bool changed = false;
    for (auto& c : cards) {
        for (auto& mine : cards_) {
            // Only a card still collapsed takes a body, so a second answer for the same message
            // changes nothing and causes no redraw. Ids that are not in this conversation match no
            // card.
            if (mine.messageId == c.messageId && mine.collapsed() && !c.collapsed()) {
                mine.body = std::move(c.body);
                changed = true;
            }
        }
    }
    if (changed)
        redraw();
}

// The form is scheme:what/message, with /attachment added when there is one. For save, message m1
// and attachment a2 the path is save/m1/a2, which control() splits back into three parts; expand
// for m1 gives two.
QString ConversationCards::controlLink(const QString& what, const std::string& messageId,
                                       const std::string& attachmentId) const
{
    QString link = scheme_ + QLatin1Char(':') + what + QLatin1Char('/') +
                   QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(messageId)));
    if (!attachmentId.empty())
        link += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(attachmentId)));
    return link;
}

// Drawing is queued and not done here, so several calls in one turn share one drawing. As drawn_
// is 0 again, firstCardShown is emitted again too.
void ConversationCards::redraw()
{
    view_->clearBody();
    drawn_ = 0;
    if (!drawing_) {
        drawing_ = true;
        QTimer::singleShot(0, this, &ConversationCards::drawSome);
    }
}

void ConversationCards::drawSome()
{
    // Cleared first, because this run uses up the queued call and a later request must be able to
    // queue another.
    drawing_ = false;
    if (drawn_ >= static_cast<int>(cards_.size()))
        return;
    QElapsedTimer clock;
    clock.start();
    // With five cards, the first turn starts at 0 and draws one card. The second starts at 1,
    // draws at least one whatever the clock says, and goes on until the time is used up.
    const int before = drawn_;
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    // The view keeps its place while cards are added below.
    const int scroll = view_->verticalScrollBar()->value();
    // The first card alone in its turn, so it is on screen before the rest are laid out.
    while (drawn_ < static_cast<int>(cards_.size()) &&
           (drawn_ == before || (before > 0 && clock.elapsed() < kSliceMs))) {
        const protocol::MessageCard& c = cards_[static_cast<std::size_t>(drawn_)];
        if (drawn_ > 0)
            cursor.insertHtml(QStringLiteral("<hr>"));
        cursor.insertBlock();
        cursor.insertHtml(
            CardHeadHtml(c, AnchorOf(c.messageId), [&](const QString& what, const std::string& attachment) {
                return controlLink(what, c.messageId, attachment);
            }));
        if (!c.collapsed()) {
            // Each body is a fragment of its own: its unclosed tags end with it, not in the next card.
            std::string body;
            for (const std::string& chunk : c.body)
                body += chunk;
            cursor.insertBlock();
            cursor.insertHtml(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
        }
        ++drawn_;
    }
    view_->verticalScrollBar()->setValue(scroll);
    if (before == 0) {
        // Painted now: the window's update request may come after the next slice (a posted
        // call, or a timer shorter than the platform's update interval, goes first).
        view_->viewport()->repaint();
        emit firstCardShown();
    }
    if (!scrollTarget_.empty() && card(scrollTarget_) != nullptr) {
        const auto it =
            std::find_if(cards_.begin(), cards_.end(), [&](const auto& c) { return c.messageId == scrollTarget_; });
        // A card at index 3 is drawn once drawn_ is 4; until then the target stays for a later
        // turn.
        if (it - cards_.begin() < drawn_) {
            view_->scrollToAnchor(AnchorOf(scrollTarget_));
            scrollTarget_.clear();
        }
    }
    if (drawn_ < static_cast<int>(cards_.size())) {
        drawing_ = true;
        QTimer::singleShot(0, this, &ConversationCards::drawSome);
    }
}

// An unknown message is ignored and leaves an earlier target in place. A known one replaces it,
// and is scrolled to now if drawn, else by drawSome().
void ConversationCards::showCard(const std::string& messageId)
{
    const protocol::MessageCard* c = card(messageId);
    if (c == nullptr)
        return;
    scrollTarget_ = messageId;
    const auto index = c - cards_.data();
    if (index < drawn_) {
        view_->scrollToAnchor(AnchorOf(messageId));
        scrollTarget_.clear();
    }
}

void ConversationCards::control(const QUrl& url)
{
    const QStringList parts = url.path().split(QLatin1Char('/'));
    if (parts.size() < 2)
        return;
    const std::string messageId = QUrl::fromPercentEncoding(parts[1].toLatin1()).toStdString();
    const protocol::MessageCard* c = card(messageId);
    if (c == nullptr)
        return;
    const QString& what = parts[0];
    if (what == QLatin1String("original")) {
        emit originalRequested(messageId);
    } else if (what == QLatin1String("addsender")) {
        emit addSenderRequested(messageId);
    } else if (what == QLatin1String("expand")) {
        // The body is not here yet, so the target is only noted: after fillBodies() redraws from
        // the top, drawSome() returns the view to the card that was clicked.
        scrollTarget_ = messageId;
        emit expandRequested(messageId);
    } else if (parts.size() > 2) {
        const std::string attachmentId = QUrl::fromPercentEncoding(parts[2].toLatin1()).toStdString();
        // The id must belong to an attachment of this card, so a link with an unknown one emits
        // nothing. The signal passes a reference into cards_; a receiver that needs the attachment
        // later has to copy it.
        for (const protocol::CardAttachment& a : c->attachments) {
            if (a.id != attachmentId)
                continue;
            if (what == QLatin1String("save"))
                emit saveRequested(messageId, a);
            else if (what == QLatin1String("open"))
                emit openRequested(messageId, a);
        }
    }
}

} // namespace tarnbox::ui
