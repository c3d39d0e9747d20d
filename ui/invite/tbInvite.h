#pragma once

#include "engine/Outcome.h"
#include "ui/main/Operation.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class QTimer;

namespace tarnbox::ui {

class EngineBridge;
class TfmAlert;
struct InviteReply;

// Asks the invitation service, at every tick of its timer, to send an invitation to the address
// typed in, until it answers with one, a refusal for that address or an error. Its requests run on
// the engine's lane for the invitation service; the window only queues them, reads the answers and
// cancels what is on its way when it stops. The log shows an answer's status line and body.
class TfmInvite : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int pollInterval READ pollInterval WRITE setPollInterval)
public:
    explicit TfmInvite(EngineBridge& bridge, QWidget* parent = nullptr);

    void Start();
    void Stop();

    int WaitCount() const { return waitCount_; }
    const std::string& InviteCookie() const { return inviteCookie_; }
    QString InviteServiceURL() const;
    QString statusText() const;
    // Milliseconds between polls (15 000).
    int pollInterval() const;
    void setPollInterval(int ms);
    bool polling() const;
    // The alert opened by an invitation, while it exists.
    TfmAlert* alert() const;

signals:
    // Every status text as it is shown, for whoever follows the window (and its tests).
    void statusChanged(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FetchInviteCookie();
    void Poll();
    // Stops the timer and drops the answers of requests on their way.
    void forgetRequests();
    void backToIdle();
    void setStatus(const QString& text);
    // An answer that failed: an error page (shown in the log) or no answer at all.
    void showFailure(const engine::Outcome& outcome, const InviteReply& reply);
    void cookieArrived(const engine::Outcome& outcome);
    void answerArrived(const engine::Outcome& outcome);

    EngineBridge& bridge_;
    QLineEdit* edtMail = nullptr;
    QLineEdit* edtCount = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* status_ = nullptr;
    QTimer* Timer1 = nullptr;

    int waitCount_ = 0;
    std::string inviteCookie_;
    QPointer<TfmAlert> alert_;
    // The requests whose answers the window still wants; none: none. Stop and close forget them.
    OperationPtr cookie_;
    OperationPtr poll_;
    QString pageText_;               // the answer of cookie_ or poll_, until its end
    bool resumeAfterCookie_ = false; // a renewed cookie starts the timer again
    bool pollAfterCookie_ = false;   // a tick came while the cookie was still on its way
};

} // namespace tarnbox::ui
