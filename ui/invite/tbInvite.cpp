#include "tbInvite.h"

#include "InviteAnswer.h"
#include "protocol/SignIn.h"
#include "ui/about/tbAlert.h"
#include "ui/common/Windows.h"
#include "ui/main/EngineBridge.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tarnbox::ui {

namespace {

QLabel* BuddyLabel(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy); // screen readers name the edit by it
    buddy->setAccessibleName(text);
    return label;
}

} // namespace

TfmInvite::TfmInvite(EngineBridge& bridge, QWidget* parent) : QWidget(parent, Qt::Window), bridge_(bridge)
{
    setObjectName(QStringLiteral("fmInvite"));
    setWindowTitle(QStringLiteral("fmInvite"));
    resize(486, 283);

    edtMail = new QLineEdit;
    edtMail->setObjectName(QStringLiteral("edtMail"));
    edtCount = new QLineEdit(QStringLiteral("0"));
    edtCount->setObjectName(QStringLiteral("edtCount"));
    edtCount->setReadOnly(true);
    btnStart = new QPushButton(QStringLiteral("Start"));
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStop = new QPushButton(QStringLiteral("Stop"));
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setEnabled(false);
    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Answer of the invitation service"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* grid = new QGridLayout;
    grid->addWidget(BuddyLabel(QStringLiteral("email"), edtMail), 0, 0);
    grid->addWidget(edtMail, 0, 1);
    grid->addWidget(btnStart, 0, 2);
    grid->addWidget(BuddyLabel(QStringLiteral("count"), edtCount), 1, 0);
    grid->addWidget(edtCount, 1, 1);
    grid->addWidget(btnStop, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("StatusText"));
    status_->setTextFormat(Qt::PlainText); // the invitation service's words, never markup
    status_->setAccessibleName(QStringLiteral("Status"));
    StatusBar1->addWidget(status_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addLayout(grid);
    layout->addWidget(Memo1, 1);
    layout->addWidget(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(15000);
    connect(Timer1, &QTimer::timeout, this, &TfmInvite::Poll);
    connect(btnStart, &QPushButton::clicked, this, &TfmInvite::Start);
    connect(btnStop, &QPushButton::clicked, this, &TfmInvite::Stop);
    connect(edtMail, &QLineEdit::returnPressed, btnStart, &QPushButton::click);
}

QString TfmInvite::InviteServiceURL() const
{
    return QString::fromStdString(bridge_.engine().service().inviteServiceUrl());
}

QString TfmInvite::statusText() const
{
    return status_->text();
}

int TfmInvite::pollInterval() const
{
    return Timer1->interval();
}

void TfmInvite::setPollInterval(int ms)
{
    Timer1->setInterval(ms);
}

TfmAlert* TfmInvite::alert() const
{
    return alert_;
}

bool TfmInvite::polling() const
{
    return Timer1->isActive() || poll_ != nullptr || resumeAfterCookie_ || pollAfterCookie_;
}

void TfmInvite::setStatus(const QString& text)
{
    status_->setText(text);
    status_->setAccessibleDescription(text);
    emit statusChanged(text);
}

void TfmInvite::Start()
{
    const QString address = edtMail->text();
    if (address.isEmpty()) {
        setStatus(QStringLiteral("Please enter your e-mail address"));
        return;
    }
    if (!address.contains(QLatin1Char('@'))) {
        setStatus(QStringLiteral("E-mail address format incorrect."));
        return;
    }
    FetchInviteCookie();
    Timer1->start();
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    btnStop->setFocus(); // not the read-only count, where it would fall otherwise
    setStatus(QStringLiteral("Start trying to query for invite."));
}

void TfmInvite::backToIdle()
{
    btnStart->setEnabled(true);
    btnStop->setEnabled(false);
    btnStart->setFocus();
}

void TfmInvite::Stop()
{
    forgetRequests();
    backToIdle();
    setStatus(QStringLiteral("Stop trying to query for invite."));
}

void TfmInvite::closeEvent(QCloseEvent* event)
{
    forgetRequests();
    QWidget::closeEvent(event);
}

void TfmInvite::forgetRequests()
{
    Timer1->stop();
    // What is still on its way is of no use now: its transfer ends, and an answer that crossed the
    // cancel is dropped.
    cookie_.reset();
    poll_.reset();
    resumeAfterCookie_ = pollAfterCookie_ = false;
}

void TfmInvite::FetchInviteCookie()
{
    Memo1->clear();
    pageText_.clear();
    cookie_ = bridge_.fetchInvitePage();
    connect(cookie_.get(), &Operation::pageText, this, [this](const QString& text) { pageText_ = text; });
    connect(cookie_.get(), &Operation::finished, this, [this](const engine::Outcome& outcome) {
        const OperationPtr ended = std::move(cookie_);
        cookieArrived(outcome);
    });
}

void TfmInvite::Poll()
{
    Timer1->stop(); // polls never overlap
    if (cookie_) {
        pollAfterCookie_ = true; // the cookie first
        return;
    }
    Memo1->clear();
    pageText_.clear();
    poll_ = bridge_.pollInvite(inviteCookie_, edtMail->text().toStdString());
    connect(poll_.get(), &Operation::pageText, this, [this](const QString& text) { pageText_ = text; });
    connect(poll_.get(), &Operation::finished, this, [this](const engine::Outcome& outcome) {
        const OperationPtr ended = std::move(poll_);
        answerArrived(outcome);
    });
}

void TfmInvite::showFailure(const engine::Outcome& outcome, const InviteReply& reply)
{
    if (outcome.reason == engine::Outcome::Reason::HttpStatus) {
        Memo1->setPlainText(reply.shown);
        setStatus(QStringLiteral("The invitation service answered HTTP %1.").arg(outcome.httpStatus));
    } else {
        setStatus(QStringLiteral("Could not reach the invitation service: ") + QString::fromStdString(outcome.message));
    }
}

void TfmInvite::cookieArrived(const engine::Outcome& outcome)
{
    if (outcome.kind == engine::Outcome::Kind::Cancelled)
        return;
    const InviteReply reply = ReadInviteReply(std::exchange(pageText_, QString()));
    if (outcome.ok()) {
        Memo1->setPlainText(reply.shown);
        inviteCookie_ = protocol::CollectCookies(reply.joined.toStdString());
    } else {
        showFailure(outcome, reply);
    }
    if (resumeAfterCookie_) {
        resumeAfterCookie_ = false;
        Timer1->start();
    }
    if (pollAfterCookie_) {
        pollAfterCookie_ = false;
        Poll();
    }
}

void TfmInvite::answerArrived(const engine::Outcome& outcome)
{
    if (outcome.kind == engine::Outcome::Kind::Cancelled)
        return;
    const InviteReply reply = ReadInviteReply(std::exchange(pageText_, QString()));
    if (!outcome.ok()) {
        // No answer, or an error page, says nothing about invitations: ask again at the next tick.
        showFailure(outcome, reply);
        Timer1->start();
        return;
    }
    Memo1->setPlainText(reply.shown);
    switch (ClassifyInviteAnswer(reply.joined)) {
    case InviteAnswer::NotEnough:
        setStatus(QStringLiteral("Not enough invites available. Please Wait..."));
        ++waitCount_;
        edtCount->setText(QString::number(waitCount_));
        Timer1->start();
        break;
    case InviteAnswer::Flood:
        setStatus(QStringLiteral("Flooding detection is actived by server, Cookie will regen."));
        resumeAfterCookie_ = true; // polling goes on with the new cookie
        FetchInviteCookie();
        break;
    case InviteAnswer::AlreadySent:
        setStatus(QStringLiteral("Please input another e-mail address, this email address is already used to apply."));
        backToIdle();
        break;
    case InviteAnswer::Error:
        setStatus(QStringLiteral("Some Error Exist, Please try again later"));
        break;
    case InviteAnswer::Invited:
        setStatus(QStringLiteral("Invites available. Please Check E-mail."));
        backToIdle(); // nothing more to ask for
        alert_ = new TfmAlert(parentWidget());
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        ShowCentred(alert_);
        break;
    }
}

// Keys the controls leave alone come up to the window, wherever the focus is.
void TfmInvite::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

} // namespace tarnbox::ui
