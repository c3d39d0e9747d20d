#pragma once

#include "ComposeAttachments.h"
#include "ComposeSend.h"
#include "DraftKeeper.h"
#include "DraftStore.h"
#include "engine/Engine.h"
#include "protocol/MessageCards.h"
#include "ui/main/Operation.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QMenuBar;
class QTreeWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tarnbox::ui {

class EngineBridge;
class SpellChecker;

// What a reply starts with: the thread it joins and the message it answers.
struct ReplyTarget
{
    QString to;
    QString subject;       // the thread's subject; "Re: " is put in front unless it is there
    std::string threadId;  // th
    std::string messageId; // rm; empty when no message of the thread was loaded
    QString cc;            // reply all
    QString quote;         // the text below the cursor: the quoted message, or the forwarded one
    bool forward = false;  // "Fwd: " instead of "Re: ", and a new thread
};

// The compose window: recipients (To, CC and Bcc, completed from the address book), subject, body
// and the files attached, sent through the engine, packed into one archive or each as it is. It
// stays open with everything typed until the service says the message was sent. The window holds
// the widgets and wires them to its parts: the files (ComposeAttachments), the draft kept on this
// computer (DraftKeeper) and the send (ComposeSend).
class TfmSendMsg : public QWidget
{
    Q_OBJECT
public:
    // The window is owned by `parent` (the main window) and shares its engine.
    TfmSendMsg(EngineBridge& bridge, QWidget* parent = nullptr);
    ~TfmSendMsg() override;

    void PrepareReply(const ReplyTarget& target);
    // A new message to this recipient (from the contacts): the cursor waits in the subject.
    void AddressTo(const QString& to);
    // Opens a kept draft: its fields, its files, and the same file kept up to date.
    void RestoreDraft(const std::filesystem::path& file, const Draft& draft);

    // What the user typed or attached beyond what the window opened with (a reply's own fields).
    bool touched() const;
    // Writes the draft now; it is written anyway 1.5 s after the first change not yet kept, and
    // when the window loses activation.
    void keepDraft();
    void setDraftDelay(std::chrono::milliseconds delay); // tests: the 1.5 s
    // The file the message is kept in on this computer; empty while none was written.
    const std::filesystem::path& draftFile() const { return draft_->file(); }
    // Brings back a window hidden while its send goes on, so its progress shows.
    void showSending();

    // Fetches a forwarded message's attachments through the engine and attaches each as it came
    // (its own name and type, not packed); Send waits until they are here. A failure says so in the window.
    void CarryAttachment(const std::string& messageId, const protocol::CardAttachment& attachment);
    void CarryAttachments(const std::string& messageId, const std::vector<protocol::CardAttachment>& attachments);
    bool carrying() const { return files_->carrying(); }

    // The commands, as the buttons run them.
    void PackAttachment(); // "..": adds the files chosen
    void Send();
    // Adds files to the list (what the file dialog and a drop on the window do). False, with a box
    // saying why, when one of them cannot be read: then none of them is added.
    bool AddFiles(const QStringList& paths);
    void RemoveFile(int index);
    // The files picked, in order (a draft's own copies once it is reopened).
    const std::vector<std::filesystem::path>& files() const { return files_->picked(); }

    // Full path of the packed archive of the files picked; empty while nothing is packed (no file,
    // or the files go as they are).
    const std::filesystem::path& AttachmentPath() const { return files_->archive(); }
    bool sending() const { return send_->active(); }

    // "Re: " + subject, unless the subject already starts with a "Re:" of any case.
    static QString ReplySubject(const QString& subject);
    // The body as sent: the lines joined by CR LF.
    static std::u16string BodyText(const QString& plainText);
    // A new message's body with the signature under it, or a reply's with it above the quote;
    // nothing added for an empty signature.
    static QString WithSignature(const QString& signature, const QString& quote);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildWidgets();
    QWidget* buildFiles();
    void sendFinished(const engine::Outcome& outcome);
    void showBox(QWidget* parent, bool warning, const QString& caption, const QString& text);
    void showFiles();
    void showProblem(const AddressProblem& problem);
    void markField(QLineEdit* edit, bool bad);
    void setBccShown(bool shown);
    Draft shown() const;

    QPointer<EngineBridge> bridge_;
    ComposeAttachments* files_ = nullptr;
    DraftKeeper* draft_ = nullptr;
    ComposeSend* send_ = nullptr;
    bool closedWhileSending_ = false;
    std::string threadId_, messageId_;

    QLineEdit* edtTo = nullptr;
    QLineEdit* edtCC = nullptr;
    QLineEdit* edtBcc = nullptr;
    QLabel* lblBcc = nullptr;
    QPushButton* btnBcc = nullptr; // "Bcc" beside CC: shows the hidden field
    QLineEdit* edtSubject = nullptr;
    QLineEdit* edtAttach1 = nullptr;
    QPushButton* Button1 = nullptr;
    QTreeWidget* lstAttachments = nullptr; // name, size, remove
    QCheckBox* cbPackZip = nullptr;
    QLabel* lblPackNote = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnCancel = nullptr;
    QCheckBox* cbCloseOnFinish = nullptr;
    QMenuBar* menuBar_ = nullptr;
    SpellChecker* spelling_ = nullptr;
};

} // namespace tarnbox::ui
