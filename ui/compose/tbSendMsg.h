#pragma once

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

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarnbox::ui {

class EngineBridge;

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

// The compose window: recipients, subject, body and one packed attachment, sent through the engine.
// It stays open with everything typed until the service says the message was sent.
class TfmSendMsg : public QWidget
{
    Q_OBJECT
public:
    // The window is owned by `parent` (the main window) and shares its engine.
    TfmSendMsg(EngineBridge& bridge, QWidget* parent = nullptr);
    ~TfmSendMsg() override;

    void PrepareReply(const ReplyTarget& target);
    // Opens a kept draft: its fields, its attachment packed again, and the same file kept up to date.
    void RestoreDraft(const std::filesystem::path& file, const Draft& draft);

    // What the user typed or attached beyond what the window opened with (a reply's own fields).
    bool touched() const;
    // Writes the draft now; it is written anyway 1.5 s after the first change not yet kept, and
    // when the window loses activation.
    void keepDraft();
    void setDraftDelay(std::chrono::milliseconds delay); // tests: the 1.5 s
    // The file the message is kept in on this computer; empty while none was written.
    const std::filesystem::path& draftFile() const { return draftFile_; }
    // Brings back a window hidden while its send goes on, so its progress shows.
    void showSending();

    // Fetches a forwarded message's attachment through the engine and attaches it as it came (its
    // own name and type, not packed); Send waits until it is here. A failure says so in the window.
    void CarryAttachment(const std::string& messageId, const protocol::CardAttachment& attachment);
    bool carrying() const { return carry_ != nullptr; }

    // The commands, as the buttons run them.
    void PackAttachment();
    void Send();

    // Full path of the packed attachment; empty until a file was packed.
    const std::filesystem::path& AttachmentPath() const { return attachmentPath_; }
    bool sending() const { return send_ != nullptr; }

    // "Re: " + subject, unless the subject already starts with a "Re:" of any case.
    static QString ReplySubject(const QString& subject);
    // The body as sent: the lines joined by CR LF.
    static std::u16string BodyText(const QString& plainText);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildWidgets();
    void sendFinished(const engine::Outcome& outcome);
    void showBox(QWidget* parent, bool warning, const QString& caption, const QString& text);
    bool packedIsOurs() const;
    bool repackUnlessOurs(QString* reason);
    void rememberPacked();
    void dropSendFolder();
    void carryFinished(const engine::Outcome& outcome);
    void dropCarried();
    // Drafts (ComposeDraft.cpp).
    Draft shown() const;
    void contentChanged();
    void dropDraft();
    std::optional<std::string> keptDraft(); // why it could not be written, if it could not
    bool mayClose();                        // asks when there is something to lose; false: the window stays

    QPointer<EngineBridge> bridge_;
    OperationPtr send_;
    bool closedWhileSending_ = false;
    std::string threadId_, messageId_;
    std::filesystem::path attachmentPath_;
    std::filesystem::path attachmentSource_; // the file picked, packed again if its packed copy went
    // Which file this window packed: another window may pack a file of the same name over it.
    struct FileId
    {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modifiedNs = 0;
        bool operator==(const FileId&) const = default;
    };
    std::optional<FileId> packedId_;
    std::filesystem::path sendFolder_;         // the send's own copy of the packed file lives here
    std::string attachmentType_ = "image/png"; // a packed file's; a carried one keeps its own
    // A forwarded message's attachment: the fetch under way, and where it lands.
    OperationPtr carry_;
    std::filesystem::path carryFolder_, carryTarget_;
    std::string carryType_;
    // The draft's own copy of the carried file: it outlives this window when the draft is kept.
    std::filesystem::path keptCarried_;
    bool carriedAttached() const { return attachmentSource_.empty() && !attachmentPath_.empty(); }

    QTimer* draftTimer_ = nullptr;
    Draft start_; // what the window held when it opened
    std::filesystem::path draftFile_;
    bool settled_ = false; // sent, discarded or kept on closing: nothing more to keep

    QLineEdit* edtTo = nullptr;
    QLineEdit* edtCC = nullptr;
    QLineEdit* edtSubject = nullptr;
    QLineEdit* edtAttach1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnCancel = nullptr;
    QCheckBox* cbCloseOnFinish = nullptr;
};

} // namespace tarnbox::ui
