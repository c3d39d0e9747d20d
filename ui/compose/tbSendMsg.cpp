// TfmSendMsg: the widgets, the packing of the attachment and the send through the engine.
#include "tbSendMsg.h"

#include "AddressBook.h"
#include "AddressCompleter.h"
#include "ComposeSettings.h"
#include "Spelling.h"
#include "core/Paths.h"
#include "core/Transfer.h"
#include "protocol/Addresses.h"
#include "protocol/ZipAttachment.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/main/EngineBridge.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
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
    draftTimer_->setObjectName(QStringLiteral("DraftTimer")); // tests shorten the pause
    draftTimer_->setSingleShot(true);
    draftTimer_->setInterval(1500);
    connect(draftTimer_, &QTimer::timeout, this, &TfmSendMsg::keepDraft);
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc, edtSubject, edtAttach1})
        connect(edit, &QLineEdit::textChanged, this, &TfmSendMsg::contentChanged);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TfmSendMsg::contentChanged);
    // A field marked as holding no address is unmarked as soon as it is changed.
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc})
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { markField(edit, false); });

    AddressBook& book = AddressBook::of(bridge);
    book.want();
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc})
        new AddressCompleter(edit, book);

    const core::Options options = compose::ReadOptions();
    {
        const QSignalBlocker quiet(cbPackZip); // the stored choice, not the user's: nothing to write back
        cbPackZip->setChecked(!options.SendFilesAsIs);
    }
    // A new message starts with the signature under an empty first line.
    const QString signature = QString::fromStdString(options.Signature);
    if (!signature.trimmed().isEmpty()) {
        Memo1->setPlainText(WithSignature(signature, {}));
        Memo1->moveCursor(QTextCursor::Start);
    }
    start_ = shown();
    const QString language = compose::SpellLanguage();
    spelling_->setLanguage(language == QStringLiteral("none") ? QString()
                           : language.isEmpty()               ? Dictionary::localeLanguage()
                                                              : language);
    setAcceptDrops(true);
    showFiles();
}

TfmSendMsg::~TfmSendMsg()
{
    // The program ends with the window open: what was typed is kept, not dropped.
    if (!settled_ && touched())
        keepDraft();
    dropSendFolder(); // the engine, ended before its windows, has finished the send by now
    dropCarried();
    if (!draftFile_.empty() || settled_)
        return;
    dropPacked();
}

void TfmSendMsg::buildWidgets()
{
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    edtTo = LabelledEdit(grid, 0, QStringLiteral("To"), "edtTo", 2);
    edtCC = LabelledEdit(grid, 1, QStringLiteral("CC:"), "edtCC", 1);
    // Bcc is hidden until asked for: its addresses are not shown to the other recipients.
    btnBcc = new QPushButton(QStringLiteral("&Bcc"));
    btnBcc->setObjectName(QStringLiteral("btnBcc"));
    btnBcc->setToolTip(QStringLiteral("Add blind copy recipients, whom the others do not see"));
    btnBcc->setFixedWidth(btnBcc->fontMetrics().horizontalAdvance(QStringLiteral("Bcc")) + 24);
    grid->addWidget(btnBcc, 1, 2);
    connect(btnBcc, &QPushButton::clicked, this, [this] {
        setBccShown(true);
        edtBcc->setFocus();
    });
    edtBcc = LabelledEdit(grid, 2, QStringLiteral("Bcc:"), "edtBcc", 2);
    lblBcc = qobject_cast<QLabel*>(grid->itemAtPosition(2, 0)->widget());
    edtSubject = LabelledEdit(grid, 3, QStringLiteral("Subject"), "edtSubject", 2);
    edtAttach1 = LabelledEdit(grid, 4, QStringLiteral("Attachment"), "edtAttach1", 1);
    // It shows what is attached; only picking another file changes that.
    edtAttach1->setReadOnly(true);
    Button1 = new QPushButton(QStringLiteral(".."));
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(QStringLiteral("Choose attachment"));
    Button1->setToolTip(QStringLiteral("Choose a file to attach"));
    // As wide as its two dots, not as a full push button: the path beside it needs the room.
    Button1->setFixedWidth(Button1->fontMetrics().horizontalAdvance(QStringLiteral("..")) + 24);
    grid->addWidget(Button1, 4, 2);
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

    spelling_ = new SpellChecker(Memo1, edtSubject, this);

    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("mnuCompose"));
    QMenu* options = menuBar_->addMenu(QStringLiteral("&Options"));
    QAction* showBcc = options->addAction(QStringLiteral("Show &Bcc"));
    showBcc->setObjectName(QStringLiteral("actShowBcc"));
    showBcc->setCheckable(true);
    connect(showBcc, &QAction::toggled, this, &TfmSendMsg::setBccShown);
    QMenu* languages = options->addMenu(QStringLiteral("&Spelling"));
    languages->setObjectName(QStringLiteral("mnuSpelling"));
    auto* group = new QActionGroup(languages);
    const auto choose = [this](const QString& language) {
        spelling_->setLanguage(language);
        compose::SaveOption("SpellLanguage", language.isEmpty() ? "none" : language.toStdString());
    };
    QAction* none = languages->addAction(QStringLiteral("&No spelling check"));
    none->setCheckable(true);
    group->addAction(none);
    connect(none, &QAction::triggered, this, [choose] { choose({}); });
    connect(languages, &QMenu::aboutToShow, this, [this, languages, group, none, choose] {
        // The dictionaries there are now, the one in use ticked.
        for (QAction* a : group->actions())
            if (a != none)
                delete a;
        for (const QString& language : Dictionary::languages()) {
            QAction* a = languages->addAction(language);
            a->setCheckable(true);
            a->setChecked(language == spelling_->language());
            group->addAction(a);
            connect(a, &QAction::triggered, this, [choose, language] { choose(language); });
        }
        none->setChecked(spelling_->language().isEmpty());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar_);
    layout->addLayout(grid);
    layout->addWidget(buildFiles());
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);
    layout->addLayout(progress);

    QWidget* order[] = {edtTo,          edtCC,     edtBcc, btnBcc,          edtSubject, edtAttach1, Button1,
                        lstAttachments, cbPackZip, Memo1,  cbCloseOnFinish, btnSend,    btnCancel};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    setBccShown(false);
}

void TfmSendMsg::setBccShown(bool shown)
{
    edtBcc->setVisible(shown);
    lblBcc->setVisible(shown);
    btnBcc->setVisible(!shown);
    if (QAction* action = menuBar_->findChild<QAction*>(QStringLiteral("actShowBcc"));
        action && action->isChecked() != shown)
        action->setChecked(shown);
}

QString TfmSendMsg::WithSignature(const QString& signature, const QString& quote)
{
    QString sig = signature;
    sig.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (sig.endsWith(QLatin1Char('\n')))
        sig.chop(1);
    if (sig.trimmed().isEmpty())
        return quote.isEmpty() ? QString() : QStringLiteral("\n\n") + quote;
    // The cursor's empty line first, then "-- " and the signature, then whatever is quoted.
    QString body = QStringLiteral("\n\n-- \n") + sig + QLatin1Char('\n');
    if (!quote.isEmpty())
        body += QLatin1Char('\n') + quote;
    return body;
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

void TfmSendMsg::AddressTo(const QString& to)
{
    edtTo->setText(to);
    start_ = shown(); // what the window opened with is not the user's
    edtSubject->setFocus();
}

void TfmSendMsg::PrepareReply(const ReplyTarget& target)
{
    edtTo->setText(target.to);
    edtCC->setText(target.cc);
    edtSubject->setText(target.forward ? QStringLiteral("Fwd: ") + target.subject : ReplySubject(target.subject));
    threadId_ = target.forward ? std::string() : target.threadId;
    messageId_ = target.forward ? std::string() : target.messageId;
    const QString body = WithSignature(QString::fromStdString(compose::ReadOptions().Signature), target.quote);
    if (!body.isEmpty()) {
        Memo1->setPlainText(body);
        Memo1->moveCursor(QTextCursor::Start);
    }
    start_ = shown(); // what a reply fills in by itself is not the user's
    // The cursor waits where the user types first: a forward names nobody yet.
    (target.to.isEmpty() ? static_cast<QWidget*>(edtTo) : Memo1)->setFocus();
}

bool TfmSendMsg::checkAddresses()
{
    bool any = false;
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc}) {
        const std::string field = edit->text().toStdString();
        any = any || !protocol::SplitAddressList(field).empty();
        if (const auto bad = protocol::BadAddressEntry(field)) {
            if (edit == edtBcc)
                setBccShown(true);
            markField(edit, true);
            edit->setFocus();
            const int at = edit->text().indexOf(QString::fromStdString(*bad));
            if (at >= 0)
                edit->setSelection(at, static_cast<int>(QString::fromStdString(*bad).size()));
            showBox(this, true, QStringLiteral("Send Failed"),
                    QString::fromStdString(protocol::NotAnAddressText(*bad)));
            return false;
        }
    }
    if (!any) {
        markField(edtTo, true);
        edtTo->setFocus();
        showBox(this, true, QStringLiteral("Send Failed"), QStringLiteral("Please specify at least one recipient."));
        return false;
    }
    return true;
}

void TfmSendMsg::markField(QLineEdit* edit, bool bad)
{
    if (edit->property("addressError").toBool() == bad)
        return;
    edit->setProperty("addressError", bad);
    edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 2px solid #c00000; }") : QString());
    edit->setAccessibleDescription(bad ? QStringLiteral("Holds something that is not an e-mail address") : QString());
}

void TfmSendMsg::Send()
{
    if (send_ || !bridge_)
        return; // one send at a time from a window
    // Nothing is posted, and the progress stays empty, until every address can be one.
    if (!checkAddresses())
        return;
    QString reason;
    if (!repackUnlessOurs(&reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason + QStringLiteral("\nPick the file again."));
        return;
    }
    std::vector<protocol::MailAttachment> parts;
    if (!setAside(parts, &reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason);
        return;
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
    message.Bcc = edtBcc->text().toStdString();
    message.Attachments = std::move(parts);
    message.ThreadId = threadId_;
    message.MessageId = messageId_;
    sentFields_ = {edtTo->text(), edtCC->text(), edtBcc->text()};
    send_ = bridge_->send(std::move(message));
    connect(send_.get(), &Operation::finished, this, &TfmSendMsg::sendFinished);
    btnSend->setEnabled(false);
}

void TfmSendMsg::sendFinished(const engine::Outcome& outcome)
{
    const OperationPtr ended = std::move(send_);
    dropSendFolder();
    btnSend->setEnabled(carrying_.empty());
    if (outcome.ok()) {
        if (bridge_)
            AddressBook::of(*bridge_).noteSent(sentFields_, QDateTime::currentSecsSinceEpoch());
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
    // Not sent: everything typed stays, and the window comes back if it was closed meanwhile. The
    // progress says nothing went out.
    ProgressBar1->setValue(0);
    Label4->clear();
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
    dropPacked();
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
