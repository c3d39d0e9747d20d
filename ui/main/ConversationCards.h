#pragma once

#include "engine/Outcome.h"
#include "protocol/MessageCards.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace tarnbox::ui {

class BodyView;

// The conversation in the body view as one card per message: who wrote it to whom and when, its
// attachments with Save… and Open, Show original, then its body. A message the page left collapsed is a
// one-line card that asks for its body when clicked. Cards are drawn a few at a time, so a long
// conversation never holds up the window; bodies stay as safe as the body view makes them.
class ConversationCards : public QObject
{
    Q_OBJECT
public:
    explicit ConversationCards(BodyView* view, QObject* parent = nullptr);

    void clear();
    // A conversation's cards, in page order, after those it gave before.
    void addCards(std::vector<protocol::MessageCard>& cards);
    // A message asked for alone: its body fills in its collapsed card.
    void fillBodies(std::vector<protocol::MessageCard>& cards);

    const std::vector<protocol::MessageCard>& cards() const { return cards_; }
    const protocol::MessageCard* card(const std::string& messageId) const;
    // How many cards are drawn so far.
    int shown() const { return drawn_; }
    // Scrolls to a message's card (at once, or once it is drawn).
    void showCard(const std::string& messageId);
    // The link of a card's control ("save", "open", "original", "addsender", "expand"), as the view holds it.
    QString controlLink(const QString& what, const std::string& messageId, const std::string& attachmentId = {}) const;

signals:
    void saveRequested(const std::string& messageId, const protocol::CardAttachment& attachment);
    void openRequested(const std::string& messageId, const protocol::CardAttachment& attachment);
    void originalRequested(const std::string& messageId);
    void addSenderRequested(const std::string& messageId);
    void expandRequested(const std::string& messageId);
    void firstCardShown();

private:
    void drawSome();
    void redraw();
    void control(const QUrl& url);

    BodyView* view_;
    QString scheme_; // random: a body cannot forge a control
    std::vector<protocol::MessageCard> cards_;
    int drawn_ = 0;
    bool drawing_ = false; // a drawSome is queued
    std::string scrollTarget_;
};

// The HTML of one card's head (name, address, recipients, date, attachments, controls), its name the
// anchor that scrolls to it; link(what, attachment id) gives a control's address.
QString CardHeadHtml(const protocol::MessageCard& card, const QString& anchor,
                     const std::function<QString(const QString&, const std::string&)>& link);

} // namespace tarnbox::ui
