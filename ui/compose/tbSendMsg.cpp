// TfmSendMsg: the widgets, the packing of the attachment and the send through the engine.
#include "tbSendMsg.h"

#include "core/Paths.h"
#include "core/Transfer.h"
#include "protocol/ZipAttachment.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/main/EngineBridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tarnbox::ui {

namespace {

namespace fs = std::filesystem;

// The engine reports progress on its worker; these hand it to the widgets on the GUI thread.
// The widgets may be gone by then: the QPointer is only read there.
class BarDisplay final : public core::ProgressBar
{
public:
    explicit BarDisplay(QProgressBar* bar) : bar_(bar) {}
    void setRange(std::int64_t maximum, std::int64_t position) override
    {
        const int percent =
            maximum > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / maximum, 0, 100)) : 0;
        QMetaObject::invokeMethod(
            qApp,
            [bar = bar_, percent] {
                if (bar)
                    bar->setValue(percent);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QProgressBar> bar_;
};

class LabelDisplay final : public core::ProgressLabel
{
public:
    explicit LabelDisplay(QLabel* label) : label_(label) {}
    void setText(const std::string& text) override
    {
        QMetaObject::invokeMethod(
            qApp,
            [label = label_, text = QString::fromStdString(text)] {
                if (label)
                    label->setText(text);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QLabel> label_;
};

QLineEdit* LabelledEdit(QGridLayout* grid, int row, const QString& caption, const char* name, int columns)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    auto* label = new QLabel(caption);
    label->setBuddy(edit); // screen readers name the edit after it
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1, 1, columns);
    return edit;
}

template <typename Id> std::optional<Id> IdOf(const fs::path& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Id{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
              static_cast<unsigned long long>(st.st_size),
              static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

fs::path PathOf(const QString& name)
{
    return fs::path(name.toStdString());
}

} // namespace

TfmSendMsg::TfmSendMsg(EngineBridge& bridge, QWidget* parent) : QWidget(parent, Qt::Window), bridge_(&bridge)
{
    setObjectName(QStringLiteral("fmSendMsg"));
    setWindowTitle(QStringLiteral("Compose Message"));
    buildWidgets();
    resize(607, 499);
    if (parent != nullptr) // over the main window rather than wherever the platform puts it
        move(parent->geometry().center() - rect().center());
    // Esc closes from any control, as the window sees every key first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    draftTimer_ = new QTimer(this);
    draftTimer_->setSingleShot(true);
    draftTimer_->setInterval(1500);
    connect(draftTimer_, &QTimer::timeout, this, &TfmSendMsg::keepDraft);
    for (QLineEdit* edit : {edtTo, edtCC, edtSubject, edtAttach1})
        connect(edit, &QLineEdit::textChanged, this, &TfmSendMsg::contentChanged);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TfmSendMsg::contentChanged);
}

TfmSendMsg::~TfmSendMsg()
{
    // The program ends with the window open: what was typed is kept, not dropped.
    if (!settled_ && touched())
        keepDraft();
    dropSendFolder(); // the engine, ended before its windows, has finished the send by now
    dropCarried();
}

void TfmSendMsg::buildWidgets()
{
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    edtTo = LabelledEdit(grid, 0, QStringLiteral("To"), "edtTo", 2);
    edtCC = LabelledEdit(grid, 1, QStringLiteral("CC:"), "edtCC", 2);
    edtSubject = LabelledEdit(grid, 2, QStringLiteral("Subject"), "edtSubject", 2);
    edtAttach1 = LabelledEdit(grid, 3, QStringLiteral("Attachment"), "edtAttach1", 1);
    // It shows what is attached; only picking another file changes that.
    edtAttach1->setReadOnly(true);
    Button1 = new QPushButton(QStringLiteral(".."));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(QStringLiteral("Choose attachment"));
    Button1->setToolTip(QStringLiteral("Choose a file to attach"));
    // As wide as its two dots, not as a full push button: the path beside it needs the room.
    Button1->setFixedWidth(Button1->fontMetrics().horizontalAdvance(QStringLiteral("..")) + 24);
    grid->addWidget(Button1, 3, 2);
    connect(Button1, &QPushButton::clicked, this, &TfmSendMsg::PackAttachment);

    Memo1 = new QPlainTextEdit;
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Message"));
    Memo1->setTabChangesFocus(true);

    cbCloseOnFinish = new QCheckBox(QStringLiteral("Close after send complete"));
    cbCloseOnFinish->setObjectName(QStringLiteral("cbCloseOnFinish"));
    cbCloseOnFinish->setChecked(true);
    btnSend = new QPushButton(QStringLiteral("&Send"));
    btnSend->setObjectName(QStringLiteral("btnSend"));
    connect(btnSend, &QPushButton::clicked, this, &TfmSendMsg::Send);
    for (const auto key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* send = new QShortcut(QKeySequence(key), this);
        connect(send, &QShortcut::activated, this, [this] {
            if (btnSend->isEnabled())
                Send();
        });
    }
    btnCancel = new QPushButton(QStringLiteral("&Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cbCloseOnFinish);
    buttons->addStretch(1);
    buttons->addWidget(btnSend);
    buttons->addWidget(btnCancel);

    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setAccessibleName(QStringLiteral("Send progress"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false); // the figures are Label4's
    Label4 = new QLabel;
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setTextFormat(Qt::PlainText); // the engine's progress and status words, never markup
    Label4->setMinimumWidth(160);
    auto* progress = new QHBoxLayout;
    progress->addWidget(ProgressBar1, 1);
    progress->addWidget(Label4);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);
    layout->addLayout(progress);

    QWidget* order[] = {edtTo, edtCC, edtSubject, edtAttach1, Button1, Memo1, cbCloseOnFinish, btnSend, btnCancel};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

QString TfmSendMsg::ReplySubject(const QString& subject)
{
    if (subject.startsWith(QStringLiteral("Re:"), Qt::CaseInsensitive))
        return subject;
    return QStringLiteral("Re: ") + subject;
}

std::u16string TfmSendMsg::BodyText(const QString& plainText)
{
    QString text = plainText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdU16String();
}

void TfmSendMsg::PrepareReply(const ReplyTarget& target)
{
    edtTo->setText(target.to);
    edtCC->setText(target.cc);
    edtSubject->setText(target.forward ? QStringLiteral("Fwd: ") + target.subject : ReplySubject(target.subject));
    threadId_ = target.forward ? std::string() : target.threadId;
    messageId_ = target.forward ? std::string() : target.messageId;
    if (!target.quote.isEmpty()) {
        Memo1->setPlainText(QStringLiteral("\n\n") + target.quote);
        Memo1->moveCursor(QTextCursor::Start);
    }
    start_ = shown(); // what a reply fills in by itself is not the user's
    // The cursor waits where the user types first: a forward names nobody yet.
    (target.to.isEmpty() ? static_cast<QWidget*>(edtTo) : Memo1)->setFocus();
}

void TfmSendMsg::PackAttachment()
{
    const QString chosen = FileDialog::getOpenFileName(this, QStringLiteral("Attach a file"));
    if (chosen.isEmpty())
        return;
    const fs::path source = PathOf(chosen);
    fs::path packed;
    try {
        const fs::path folder = core::AttachmentFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw protocol::ZipError("Cannot create the folder " + folder.string() + ": " + ec.message());
        packed = protocol::PackAttachment(source, folder);
    } catch (const std::exception& e) {
        // The earlier attachment, if any, is still the one that goes out.
        showBox(this, true, QStringLiteral("Attachment"),
                QString::fromStdString(e.what()) +
                    (attachmentPath_.empty()
                         ? QStringLiteral("\nNothing is attached.")
                         : QStringLiteral("\nThe attachment is still ") + edtAttach1->text() + QStringLiteral(".")));
        return;
    }
    std::error_code ignored;
    if (!attachmentPath_.empty() && attachmentPath_ != packed && packedIsOurs())
        fs::remove(attachmentPath_, ignored); // replaced: only one file goes with a message
    attachmentPath_ = packed;
    attachmentSource_ = source;
    attachmentType_ = "image/png";
    rememberPacked();
    edtAttach1->setText(chosen);
}

void TfmSendMsg::rememberPacked()
{
    packedId_ = IdOf<FileId>(attachmentPath_);
}

bool TfmSendMsg::packedIsOurs() const
{
    return packedId_ && IdOf<FileId>(attachmentPath_) == packedId_;
}

bool TfmSendMsg::repackUnlessOurs(QString* reason)
{
    if (attachmentPath_.empty() || packedIsOurs())
        return true;
    if (attachmentSource_.empty()) { // carried from a forwarded message: nothing to pack again
        *reason = QStringLiteral("The forwarded attachment is no longer at ") +
                  QString::fromStdString(attachmentPath_.string()) + QStringLiteral(".");
        return false;
    }
    // Every send takes the packed file away, and another window may have packed a file of the same
    // name over it: the pick is packed again, so the file sent is always this window's.
    try {
        std::error_code ec;
        fs::create_directories(attachmentPath_.parent_path(), ec);
        attachmentPath_ = protocol::PackAttachment(attachmentSource_, attachmentPath_.parent_path());
        rememberPacked();
        return true;
    } catch (const std::exception& e) {
        *reason = QString::fromStdString(e.what());
        return false;
    }
}

void TfmSendMsg::Send()
{
    if (send_ || !bridge_)
        return; // one send at a time from a window
    QString reason;
    if (!repackUnlessOurs(&reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason + QStringLiteral("\nPick the file again."));
        return;
    }
    fs::path sending;
    if (!attachmentPath_.empty()) {
        // The send gets the packed file to itself, out of reach of later picks and other windows.
        std::string pattern = (attachmentPath_.parent_path() / ".send-XXXXXX").string();
        std::error_code ec;
        if (::mkdtemp(pattern.data()) != nullptr) {
            sending = fs::path(pattern) / attachmentPath_.filename();
            // A carried file cannot be fetched again by a second Send: the send gets a link to it.
            if (attachmentSource_.empty())
                fs::create_hard_link(attachmentPath_, sending, ec);
            else
                fs::rename(attachmentPath_, sending, ec);
        }
        if (sending.empty() || ec) {
            if (!sending.empty())
                fs::remove(sending.parent_path(), ec);
            showBox(this, true, QStringLiteral("Attachment"),
                    QStringLiteral("Cannot set the packed file aside for sending in ") +
                        QString::fromStdString(attachmentPath_.parent_path().string()) + QStringLiteral("."));
            return;
        }
        sendFolder_ = sending.parent_path();
    }
    keepDraft(); // kept until the service confirms, whatever happens to the program meanwhile
    engine::Engine& engine = bridge_->engine();
    ProgressBar1->setValue(0);
    Label4->clear();
    engine.bindProgress(std::make_shared<BarDisplay>(ProgressBar1), std::make_shared<LabelDisplay>(Label4));

    protocol::MailMessage message;
    message.Body = BodyText(Memo1->toPlainText());
    message.To = edtTo->text().toStdString();
    message.Subject = edtSubject->text().toStdU16String();
    message.Cc = edtCC->text().toStdString();
    if (!sending.empty())
        message.Attachment = protocol::MailAttachment{sending.string(), attachmentType_};
    message.ThreadId = threadId_;
    message.MessageId = messageId_;
    send_ = bridge_->send(std::move(message));
    connect(send_.get(), &Operation::finished, this, &TfmSendMsg::sendFinished);
    btnSend->setEnabled(false);
}

void TfmSendMsg::sendFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(send_);
    dropSendFolder();
    btnSend->setEnabled(carry_ == nullptr);
    if (outcome.ok()) {
        dropDraft();
        const QString text = QString::fromStdString(outcome.message);
        const QString caption = QString::fromStdString(outcome.caption);
        if (closedWhileSending_) {
            showBox(parentWidget(), false, caption, text);
            deleteLater();
        } else if (cbCloseOnFinish->isChecked()) {
            showBox(parentWidget(), false, caption, text);
            close();
        } else {
            showBox(this, false, caption, text);
        }
        return;
    }
    // Not sent: everything typed stays, and the window comes back if it was closed meanwhile.
    QString caption = QString::fromStdString(outcome.caption);
    QString text = QString::fromStdString(outcome.message);
    if (caption.isEmpty())
        caption = QStringLiteral("Send Failed");
    if (text.isEmpty())
        text = QStringLiteral("The message was not sent.");
    if (outcome.kind == engine::Outcome::Kind::Failed && outcome.reason == engine::Outcome::Reason::Unreachable)
        text += QStringLiteral("\n\nThe mail service could not be reached.");
    if (closedWhileSending_) {
        closedWhileSending_ = false;
        show();
    }
    raise();
    activateWindow();
    showBox(this, true, caption, text);
}

void TfmSendMsg::showBox(QWidget* parent, bool warning, const QString& caption, const QString& text)
{
    // Shown without waiting: the window, and the sends of other windows, carry on behind it.
    MessageBox::open(parent, warning ? QMessageBox::Warning : QMessageBox::Information, caption, text)
        ->setObjectName(QStringLiteral("OutcomeBox"));
}

void TfmSendMsg::closeEvent(QCloseEvent* event)
{
    if (!send_ && !mayClose()) {
        event->ignore();
        return;
    }
    // Closing any compose window ends the progress display, whichever window bound it.
    if (bridge_)
        bridge_->engine().unbindProgress();
    event->accept();
    if (send_) {
        closedWhileSending_ = true; // hidden until its send ends: a failure brings it back
        return;
    }
    std::error_code ignored;
    // The draft's copy of a carried file goes with the draft, not with the window.
    if (!attachmentPath_.empty() && attachmentPath_ != keptCarried_ && packedIsOurs())
        fs::remove(attachmentPath_, ignored);
    deleteLater();
}

void TfmSendMsg::dropSendFolder()
{
    std::error_code ignored;
    if (!sendFolder_.empty())
        fs::remove_all(sendFolder_, ignored);
    sendFolder_.clear();
}

} // namespace tarnbox::ui
