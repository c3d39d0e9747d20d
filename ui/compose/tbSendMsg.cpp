/*
 * Runs a mail compose window, from building its controls to posting the message. Files, the unsent
 * draft and the posting are left to three helpers, files_, draft_ and send_, whose signals update
 * the controls. The window opens empty but for a signature, or is filled for an address, a reply,
 * a forward or a stored draft; each filler tells draft_ last, so that its own text does not count
 * as the user's. Send checks the addresses, prepares the files, keeps the draft and starts the
 * send, and sendFinished settles the result. Closing during a send only hides the window until
 * that result arrives.
 */
#include "tbSendMsg.h"

#include "AddressBook.h"
#include "AddressCompleter.h"
#include "ComposeSettings.h"
#include "Spelling.h"
#include "ui/common/FileDialog.h"
#include "ui/common/MessageBox.h"
#include "ui/main/EngineBridge.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace tarnbox::ui {

namespace {

namespace fs = std::filesystem;

// The label goes into column 0 and the edit from column 1 on; buildWidgets relies on this to find
// the Bcc label again. Both get their parent later, when the grid joins the window's layout.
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

QString SizeText(const fs::path& path)
{
    std::error_code ec;
    // The error_code overload does not throw, so a file that has disappeared or cannot be read
    // shows "?" instead of ending the rebuild of the list.
    const auto size = fs::file_size(path, ec);
    return ec ? QStringLiteral("?") : QLocale().formattedDataSize(static_cast<qint64>(size));
}

} // namespace

// The lambda given to DraftKeeper calls shown(), which reads controls that exist only after
// buildWidgets(), so it must not be called before then. The signal connections come after
// buildWidgets() for the same reason.
TfmSendMsg::TfmSendMsg(EngineBridge& bridge, QWidget* parent)
    : QWidget(parent, Qt::Window), bridge_(&bridge), files_(new ComposeAttachments(bridge, this)),
      draft_(new DraftKeeper([this] { return shown(); }, *files_, this)), send_(new ComposeSend(bridge, this))
{
    setObjectName(QStringLiteral("fmSendMsg"));
    setWindowTitle(QStringLiteral("Compose Message"));
    buildWidgets();
    // Comes before the move, which uses the new size: the centre of 607 by 499 is (303, 249), so a
    // parent centred at (500, 400) puts the window at (197, 151).
    resize(607, 499);
    if (parent != nullptr) // over the main window rather than wherever the platform puts it
        move(parent->geometry().center() - rect().center());
    // Esc closes from any control, as the window sees every key first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // textChanged fires for text set by code as well, so whatever fills these fields has to tell
    // draft_ afterwards that this is the starting point.
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc, edtSubject, edtAttach1})
        connect(edit, &QLineEdit::textChanged, draft_, &DraftKeeper::changed);
    connect(Memo1, &QPlainTextEdit::textChanged, draft_, &DraftKeeper::changed);
    connect(draft_, &DraftKeeper::failed, Label4, &QLabel::setText);
    // A field marked as holding no address is unmarked as soon as it is changed.
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc})
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { markField(edit, false); });

    connect(files_, &ComposeAttachments::fetching, this, [this](const QString& name) {
        edtAttach1->setText(name + QStringLiteral(" (fetching\u2026)"));
        btnSend->setEnabled(false); // until the files are here
    });
    connect(files_, &ComposeAttachments::carryFailed, Label4, &QLabel::setText);
    connect(files_, &ComposeAttachments::carryEnded, this, [this] {
        // Both conditions matter: a fetch may end while a send is running, and one file may arrive
        // while another is still on its way.
        btnSend->setEnabled(!send_->active() && !files_->carrying());
        showFiles();
    });
    connect(send_, &ComposeSend::finished, this, &TfmSendMsg::sendFinished);

    AddressBook& book = AddressBook::of(bridge);
    book.want();
    for (QLineEdit* edit : {edtTo, edtCC, edtBcc})
        new AddressCompleter(edit, book);

    const core::Options options = compose::ReadOptions();
    {
        // Without the blocker, unticking the box here would run its toggled handler, which writes
        // the option. As that handler stays silent, files_ is told of the choice directly below.
        const QSignalBlocker quiet(cbPackZip); // the stored choice, not the user's: nothing to write back
        cbPackZip->setChecked(!options.SendFilesAsIs);
        QString nothingPacked; // no file is picked yet
        files_->setPacked(!options.SendFilesAsIs, &nothingPacked);
    }
    // A new message starts with the signature under an empty first line.
    const QString signature = QString::fromStdString(options.Signature);
    if (!signature.trimmed().isEmpty()) {
        Memo1->setPlainText(WithSignature(signature, {}));
        Memo1->moveCursor(QTextCursor::Start);
    }
    // Follows the signature, so that a window holding nothing else does not count as touched.
    draft_->markStart();
    // Three cases: "none" is stored when the user turns checking off, an empty value means no
    // choice was stored and the locale decides, and anything else names a dictionary.
    const QString language = compose::SpellLanguage();
    spelling_->setLanguage(language == QStringLiteral("none") ? QString()
                           : language.isEmpty()               ? Dictionary::localeLanguage()
                                                              : language);
    setAcceptDrops(true);
    showFiles();
}

// The second test comes after keep() has had its chance to write: the packed files are dropped
// only if there is no draft file.
TfmSendMsg::~TfmSendMsg()
{
    // The program ends with the window open: what was typed is kept, not dropped.
    if (!draft_->settled() && draft_->touched())
        draft_->keep();
    // The send's copies and the carried files go with files_, after this.
    if (draft_->file().empty() && !draft_->settled())
        files_->dropPacked();
}

// Creates the controls and lays them out. The order counts in places: the spelling checker needs
// the body and subject, its menu needs the checker, and the tab order and the first setBccShown()
// need everything before them.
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
    // LabelledEdit returns only the edit, so the label is fetched from its cell, row 2 and column
    // 0, to be shown and hidden along with the field.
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
    // Tab leaves the message instead of typing a tab character, so the keyboard can reach the
    // buttons after it.
    Memo1->setTabChangesFocus(true);

    cbCloseOnFinish = new QCheckBox(QStringLiteral("Close after send complete"));
    cbCloseOnFinish->setObjectName(QStringLiteral("cbCloseOnFinish"));
    cbCloseOnFinish->setChecked(true);
    btnSend = new QPushButton(QStringLiteral("&Send"));
    btnSend->setObjectName(QStringLiteral("btnSend"));
    connect(btnSend, &QPushButton::clicked, this, &TfmSendMsg::Send);
    // Key_Return is the main key and Key_Enter the one on the keypad. The shortcut belongs to the
    // window, not to the button, so it has to ask for itself whether sending is enabled.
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
    // The menu entry and setBccShown() drive each other; the comparison in setBccShown() ends the
    // circle.
    connect(showBcc, &QAction::toggled, this, &TfmSendMsg::setBccShown);
    QMenu* languages = options->addMenu(QStringLiteral("&Spelling"));
    languages->setObjectName(QStringLiteral("mnuSpelling"));
    spelling_->fillLanguageMenu(languages);
    // The empty choice is stored as "none", because an empty stored value makes the constructor
    // follow the locale.
    connect(spelling_, &SpellChecker::languageChosen, this, [](const QString& language) {
        compose::SaveOption("SpellLanguage", language.isEmpty() ? "none" : language.toStdString());
    });

    // Installing the layout on the window makes the controls its children. buildFiles() has to run
    // before the tab order below, which uses its list and check box.
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar_);
    layout->addLayout(grid);
    layout->addWidget(buildFiles());
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);
    layout->addLayout(progress);

    // Every neighbouring pair is linked, 13 controls giving 12 links. The Bcc field and its button
    // are both listed, though just one of them is visible at a time.
    QWidget* order[] = {edtTo,          edtCC,     edtBcc, btnBcc,          edtSubject, edtAttach1, Button1,
                        lstAttachments, cbPackZip, Memo1,  cbCloseOnFinish, btnSend,    btnCancel};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // Comes last because it touches the Bcc field, its label, its button and the menu entry.
    setBccShown(false);
}

QWidget* TfmSendMsg::buildFiles()
{
    auto* box = new QWidget;
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    lstAttachments = new QTreeWidget;
    lstAttachments->setObjectName(QStringLiteral("lstAttachments"));
    lstAttachments->setAccessibleName(QStringLiteral("Attached files"));
    lstAttachments->setColumnCount(3);
    lstAttachments->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QString()});
    lstAttachments->setRootIsDecorated(false);
    // The name column takes the spare width, not the last one, which holds the Remove buttons.
    lstAttachments->header()->setStretchLastSection(false);
    lstAttachments->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lstAttachments->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lstAttachments->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Caps the list at about six lines of text; longer lists scroll, leaving the room to the
    // message.
    lstAttachments->setMaximumHeight(lstAttachments->fontMetrics().lineSpacing() * 6);
    rows->addWidget(lstAttachments);
    cbPackZip = new QCheckBox(QStringLiteral("Pack attachments into a ZIP archive"));
    cbPackZip->setObjectName(QStringLiteral("cbPackZip"));
    // Ticked before the handler is connected, so building the window writes no option.
    cbPackZip->setChecked(true);
    lblPackNote = new QLabel;
    lblPackNote->setObjectName(QStringLiteral("lblPackNote"));
    lblPackNote->setTextFormat(Qt::PlainText);
    lblPackNote->setWordWrap(true);
    auto* pack = new QHBoxLayout;
    pack->addWidget(cbPackZip);
    pack->addWidget(lblPackNote, 1);
    rows->addLayout(pack);
    connect(cbPackZip, &QCheckBox::toggled, this, [this](bool on) {
        // The option has the opposite sense of the box: ticked means packed and is stored as "0".
        compose::SaveOption("SendFilesAsIs", on ? "0" : "1"); // the next window starts the same way
        QString reason;
        if (!files_->setPacked(on, &reason))
            showBox(this, true, QStringLiteral("Attachment"), reason);
        showFiles();
    });
    return box;
}

// The single place that switches between the Bcc button and the Bcc field. The menu entry is
// changed only when it differs, as setChecked() emits toggled, which calls this method again.
void TfmSendMsg::setBccShown(bool shown)
{
    edtBcc->setVisible(shown);
    lblBcc->setVisible(shown);
    btnBcc->setVisible(!shown);
    if (QAction* action = menuBar_->findChild<QAction*>(QStringLiteral("actShowBcc"));
        action && action->isChecked() != shown)
        action->setChecked(shown);
}

// Puts together the starting body. The signature "Regards\r\n" with the quote "> hi" gives "\n\n--
// \nRegards\n\n> hi". Without a signature a quote still gets two newlines ahead of it, and with
// neither the result is empty, which PrepareReply takes as nothing to set.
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

// Adds the prefix once, whatever its case: "RE: Lunch" stays as it is and "Lunch" becomes "Re:
// Lunch", so a long exchange does not pile up prefixes.
QString TfmSendMsg::ReplySubject(const QString& subject)
{
    if (subject.startsWith(QStringLiteral("Re:"), Qt::CaseInsensitive))
        return subject;
    return QStringLiteral("Re: ") + subject;
}

std::u16string TfmSendMsg::BodyText(const QString& plainText)
{
    QString text = plainText;
    // Pairs are reduced to a single newline first; otherwise the next step would turn "\r\n" into
    // "\r\r\n". "a\r\nb\nc" ends up as "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdU16String();
}

void TfmSendMsg::AddressTo(const QString& to)
{
    edtTo->setText(to);
    draft_->markStart(); // what the window opened with is not the user's
    edtSubject->setFocus();
}

void TfmSendMsg::PrepareReply(const ReplyTarget& target)
{
    edtTo->setText(target.to);
    edtCC->setText(target.cc);
    edtSubject->setText(target.forward ? QStringLiteral("Fwd: ") + target.subject : ReplySubject(target.subject));
    // A forward carries neither id, so it is not posted as part of the old conversation. Send
    // passes both on as they stand here.
    threadId_ = target.forward ? std::string() : target.threadId;
    messageId_ = target.forward ? std::string() : target.messageId;
    const QString body = WithSignature(QString::fromStdString(compose::ReadOptions().Signature), target.quote);
    if (!body.isEmpty()) {
        // Replaces the whole body, so the signature placed by the constructor does not appear
        // twice.
        Memo1->setPlainText(body);
        Memo1->moveCursor(QTextCursor::Start);
    }
    draft_->markStart(); // what a reply fills in by itself is not the user's
    // The cursor waits where the user types first: a forward names nobody yet.
    (target.to.isEmpty() ? static_cast<QWidget*>(edtTo) : Memo1)->setFocus();
}

// Puts back what shown() recorded. The body is set as it was stored, without WithSignature(),
// since a signature is already part of it. restored() comes last, after the changes that filling
// the fields has reported.
void TfmSendMsg::RestoreDraft(const fs::path& file, const Draft& draft)
{
    edtTo->setText(draft.to);
    edtCC->setText(draft.cc);
    edtBcc->setText(draft.bcc);
    setBccShown(!draft.bcc.isEmpty());
    edtSubject->setText(draft.subject);
    Memo1->setPlainText(draft.body);
    threadId_ = draft.threadId;
    messageId_ = draft.messageId;
    QStringList missing;
    QString reason;
    if (!files_->restore(file, draft, &missing, &reason))
        Label4->setText(reason); // Send packs them again, and says so if it still cannot
    // Written after the reason above and over it: if both apply, the label names the missing
    // files.
    if (!missing.isEmpty())
        Label4->setText(
            QStringLiteral("%1 could not be carried along: no longer kept with the draft in %2")
                .arg(missing.join(QStringLiteral(", ")), QString::fromStdString(drafts::CarriedFolder(file).string())));
    showFiles();
    draft_->restored(file);
}

// The snapshot DraftKeeper stores. A field added here needs its counterpart in RestoreDraft, or it
// is lost when the draft is opened again.
Draft TfmSendMsg::shown() const
{
    Draft draft;
    draft.to = edtTo->text();
    draft.cc = edtCC->text();
    draft.bcc = edtBcc->text();
    draft.subject = edtSubject->text();
    draft.body = Memo1->toPlainText();
    draft.threadId = threadId_;
    draft.messageId = messageId_;
    files_->describe(draft);
    return draft;
}

bool TfmSendMsg::touched() const
{
    return draft_->touched();
}

void TfmSendMsg::keepDraft()
{
    draft_->keep();
}

void TfmSendMsg::setDraftDelay(std::chrono::milliseconds delay)
{
    draft_->setDelay(delay);
}

// ActivationChange arrives on gaining the focus as well as on losing it, so isActiveWindow() tells
// them apart. pending() avoids writing a draft that has nothing new.
void TfmSendMsg::changeEvent(QEvent* event)
{
    // Leaving the window keeps what is not kept yet: the program may not come back to it.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && draft_->pending())
        draft_->keep();
    QWidget::changeEvent(event);
}

void TfmSendMsg::CarryAttachments(const std::string& messageId,
                                  const std::vector<protocol::CardAttachment>& attachments)
{
    for (const protocol::CardAttachment& attachment : attachments)
        files_->carry(messageId, attachment);
}

void TfmSendMsg::CarryAttachment(const std::string& messageId, const protocol::CardAttachment& attachment)
{
    files_->carry(messageId, attachment);
}

void TfmSendMsg::PackAttachment()
{
    // A cancelled dialog returns an empty list, and the attachments stay as they are.
    const QStringList chosen = FileDialog::getOpenFileNames(this, QStringLiteral("Attach files"));
    if (!chosen.isEmpty())
        AddFiles(chosen);
}

// Shared by the file dialog and by drag and drop. If files_ refuses, the reason is shown, and
// neither the list nor the draft is updated.
bool TfmSendMsg::AddFiles(const QStringList& paths)
{
    QString reason;
    if (!files_->add(paths, &reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason);
        return false;
    }
    showFiles();
    draft_->changed();
    return true;
}

void TfmSendMsg::RemoveFile(int index)
{
    // Picked files are counted first, then carried ones, as showFiles numbers its rows: with two
    // picked files and one carried, index 2 is the carried one.
    if (index < 0 || index >= static_cast<int>(files_->picked().size() + files_->carried().size()))
        return;
    QString reason;
    if (!files_->remove(index, &reason))
        showBox(this, true, QStringLiteral("Attachment"), reason);
    showFiles();
    draft_->changed();
}

// Rebuilds the rows, the attachment field and the note from files_, and has to run after each
// change there. Rebuilding everything also renumbers the Remove buttons, whose handlers hold fixed
// row numbers.
void TfmSendMsg::showFiles()
{
    lstAttachments->clear();
    QStringList names;
    const auto addRow = [this, &names](const fs::path& path, const QString& tip) {
        // Taken before the item is created, since creating it with the list as parent appends it:
        // the first row gets 0.
        const int index = lstAttachments->topLevelItemCount();
        auto* item =
            new QTreeWidgetItem(lstAttachments, {QString::fromStdString(path.filename().string()), SizeText(path)});
        item->setToolTip(0, tip);
        auto* remove = new QToolButton;
        remove->setText(QStringLiteral("Remove"));
        remove->setObjectName(QStringLiteral("btnRemoveFile%1").arg(index));
        remove->setAccessibleName(QStringLiteral("Remove ") + item->text(0));
        connect(remove, &QToolButton::clicked, this, [this, index] { RemoveFile(index); });
        lstAttachments->setItemWidget(item, 2, remove);
        names << item->text(0);
    };
    const auto& picked = files_->picked();
    const auto& carried = files_->carried();
    for (const fs::path& p : picked)
        addRow(p, QString::fromStdString(p.string()));
    for (const ComposeAttachments::Carried& c : carried)
        addRow(c.path, QStringLiteral("Forwarded, sent as it came (%1)").arg(QString::fromStdString(c.type)));
    lstAttachments->setVisible(!names.isEmpty());
    // One file shows its full path, as the field always did; several, their names.
    edtAttach1->setText(picked.size() == 1 && carried.empty() ? QString::fromStdString(picked.front().string())
                                                              : names.join(QStringLiteral(", ")));
    // Only picked files can be packed, so carried files alone get their own note. The archive is
    // named after the first picked file: "notes.txt" and "b.pdf" arrive as "notes.txt.png".
    if (picked.empty())
        lblPackNote->setText(carried.empty() ? QString() : QStringLiteral("Forwarded files arrive as they came."));
    else if (files_->packed())
        lblPackNote->setText(QStringLiteral("They will arrive as %1, a ZIP archive.")
                                 .arg(QString::fromStdString(picked.front().filename().string() + ".png")));
    else
        lblPackNote->setText(QStringLiteral("Each file will arrive as it is, with its own name."));
}

void TfmSendMsg::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // A drag is accepted only if every item is a local file; a single web link among them refuses
    // it all. The test for an empty list is needed because all_of is true for one.
    if (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); }))
        event->acceptProposedAction();
}

void TfmSendMsg::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        AddFiles(paths);
    }
}

void TfmSendMsg::showProblem(const AddressProblem& problem)
{
    // problem.field counts in the order in which Send hands over the texts: 0 is To, 1 is CC, 2 is
    // Bcc. at() throws on any other value instead of reading past the array.
    QLineEdit* edit = std::array{edtTo, edtCC, edtBcc}.at(static_cast<std::size_t>(problem.field));
    // A hidden field cannot take the focus, so Bcc is shown before it is marked.
    if (edit == edtBcc)
        setBccShown(true);
    markField(edit, true);
    edit->setFocus();
    // Selects the offending entry so that typing replaces it. If the problem names no entry, or
    // its text is not found, the field is just focused.
    const int at = problem.entry.isEmpty() ? -1 : edit->text().indexOf(problem.entry);
    if (at >= 0)
        edit->setSelection(at, static_cast<int>(problem.entry.size()));
    showBox(this, true, QStringLiteral("Send Failed"), problem.text);
}

void TfmSendMsg::markField(QLineEdit* edit, bool bad)
{
    // The property remembers the state, so the style is not set again at every key typed. A field
    // never marked has no such property, which reads as false.
    if (edit->property("addressError").toBool() == bad)
        return;
    edit->setProperty("addressError", bad);
    edit->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 2px solid #c00000; }") : QString());
    edit->setAccessibleDescription(bad ? QStringLiteral("Holds something that is not an e-mail address") : QString());
}

// Each step may stop the send, and the checks come before anything is posted. The files are made
// ready before the draft is kept, and the message is built last from the fields as they stand.
void TfmSendMsg::Send()
{
    if (send_->active() || !bridge_)
        return; // one send at a time from a window
    // Nothing is posted, and the progress stays empty, until every address can be one.
    if (const auto problem = CheckAddresses({edtTo->text(), edtCC->text(), edtBcc->text()})) {
        showProblem(*problem);
        return;
    }
    QString reason;
    if (!files_->repackUnlessOurs(&reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason + QStringLiteral("\nPick the file again."));
        return;
    }
    // setAside() fills this list, and the message below takes it over by move.
    std::vector<protocol::MailAttachment> parts;
    if (!files_->setAside(parts, &reason)) {
        showBox(this, true, QStringLiteral("Attachment"), reason);
        return;
    }
    draft_->keep(); // kept until the service confirms, whatever happens to the program meanwhile

    protocol::MailMessage message;
    message.Body = BodyText(Memo1->toPlainText());
    message.To = edtTo->text().toStdString();
    message.Subject = edtSubject->text().toStdU16String();
    message.Cc = edtCC->text().toStdString();
    message.Bcc = edtBcc->text().toStdString();
    message.Attachments = std::move(parts);
    message.ThreadId = threadId_;
    message.MessageId = messageId_;
    // The button goes off only if the send really started; sendFinished turns it on again. The bar
    // and label are handed over to show progress until closeEvent unbinds them.
    if (send_->start(std::move(message), ProgressBar1, Label4))
        btnSend->setEnabled(false);
}

// Settles a send, whatever its result. On success the draft is dropped and the window closes,
// stays, or, if already hidden, is deleted; on failure it stays or comes back with its text.
void TfmSendMsg::sendFinished(const engine::Outcome& outcome)
{
    files_->dropSendFolder();
    // Files may still be on their way for this window, in which case carryEnded turns the button
    // on later.
    btnSend->setEnabled(!files_->carrying());
    if (outcome.ok()) {
        // Dropped before close() below, since closeEvent may ask draft_ whether closing is
        // allowed.
        draft_->drop();
        const QString text = QString::fromStdString(outcome.message);
        const QString caption = QString::fromStdString(outcome.caption);
        if (closedWhileSending_) {
            // The box belongs to the parent, as this window is hidden and about to be deleted.
            // closeEvent put that deletion off, so it is done here.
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
    // The engine may leave the caption or the message empty; the box still gets a title and a
    // sentence.
    if (caption.isEmpty())
        caption = QStringLiteral("Send Failed");
    if (text.isEmpty())
        text = QStringLiteral("The message was not sent.");
    if (outcome.kind == engine::Outcome::Kind::Failed && outcome.reason == engine::Outcome::Reason::Unreachable)
        text += QStringLiteral("\n\nThe mail service could not be reached.");
    if (closedWhileSending_) {
        // Reset so that the next successful send follows the check box again instead of deleting
        // the window.
        closedWhileSending_ = false;
        show();
    }
    raise();
    activateWindow();
    showBox(this, true, caption, text);
}

// Brings back a window that was closed during its send. Clearing the flag makes it an ordinary
// open window again, so success no longer deletes it outright.
void TfmSendMsg::showSending()
{
    if (!send_->active())
        return;
    closedWhileSending_ = false;
    show();
    raise();
    activateWindow();
}

void TfmSendMsg::showBox(QWidget* parent, bool warning, const QString& caption, const QString& text)
{
    // Shown without waiting: the window, and the sends of other windows, carry on behind it.
    MessageBox::open(parent, warning ? QMessageBox::Warning : QMessageBox::Information, caption, text)
        ->setObjectName(QStringLiteral("OutcomeBox"));
}

void TfmSendMsg::closeEvent(QCloseEvent* event)
{
    // draft_ is asked only when no send is running; during one, Send has already kept the draft. A
    // refusal leaves the window open and its progress display bound.
    if (!send_->active() && !draft_->mayClose(this)) {
        event->ignore();
        return;
    }
    send_->unbindProgress(); // closing any compose window ends the progress display
    event->accept();
    // The window must outlive its send, because sendFinished still works on it. It is therefore
    // only hidden here, and its files stay.
    if (send_->active()) {
        closedWhileSending_ = true; // hidden until its send ends: a failure brings it back
        return;
    }
    files_->dropPacked();
    deleteLater();
}

} // namespace tarnbox::ui
