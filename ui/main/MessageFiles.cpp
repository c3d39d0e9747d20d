/*
 * Saves attachments to a place the user picks, or fetches them into a cache folder and opens them,
 * and shows a message's source in a window of its own. Saving and opening differ only in how they
 * choose the target; both then go through start(), which keeps the operation in downloads_ until
 * finished() takes it out and reports the result. The one cancel button is visible while that list
 * has entries. The source window works apart from the list and owns its request itself.
 */
#include "MessageFiles.h"

#include "core/SaveFile.h"
#include "core/Transfer.h"
#include "protocol/MessageSource.h"
#include "ui/common/FileDialog.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace tarnbox::ui {

namespace fs = std::filesystem;

namespace {

// One value for the whole program, made at first use. While it is empty, finished() hands files to
// the desktop's own handler.
MessageFiles::Opener& opener()
{
    static MessageFiles::Opener o;
    return o;
}

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The object is a child of the window and goes with it. The bridge is used again for each later
// request, so it must outlive this object. The button passes to the status bar and stays hidden
// until a download starts.
MessageFiles::MessageFiles(EngineBridge& bridge, QWidget* window, QStatusBar* statusBar, StatusFn status)
    : QObject(window), bridge_(bridge), window_(window), status_(std::move(status))
{
    cancel_ = new QPushButton(QStringLiteral("Cancel download"));
    cancel_->setObjectName(QStringLiteral("CancelDownload"));
    cancel_->setFlat(true);
    cancel_->hide();
    statusBar->addPermanentWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &MessageFiles::cancelDownloads);
}

fs::path MessageFiles::CacheFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CACHE_HOME counts only as an absolute path, and ".cache" is added only to the other
    // choice. With it set to /data/cache the result is /data/cache/tarnbox/attachments; with it
    // unset or relative and HOME=/home/me, it is /home/me/.cache/tarnbox/attachments.
    fs::path base =
        xdg != nullptr && *xdg == '/' ? fs::path(xdg) : fs::path(home != nullptr ? home : "/tmp") / ".cache";
    return base / "tarnbox" / "attachments";
}

// Replaces the opener for every MessageFiles object, not just one window's. An empty Opener brings
// the desktop's handler back.
void MessageFiles::setOpener(Opener o)
{
    opener() = std::move(o);
}

void MessageFiles::save(const std::string& messageId, const protocol::CardAttachment& attachment)
{
    const QString suggested = Text(protocol::SafeFileName(attachment.name));
    const QString chosen = FileDialog::getSaveFileName(window_, QStringLiteral("Save attachment"), suggested);
    // An empty name means the dialog was dismissed: nothing is fetched and the status line stays
    // as it was.
    if (chosen.isEmpty())
        return;
    fs::path target(chosen.toStdString());
    // With an error code, is_directory answers false instead of throwing, so a file that does not
    // exist yet is simply used as the target.
    std::error_code ec;
    if (fs::is_directory(target, ec)) // a folder: the attachment's own cleaned name inside it
        target /= protocol::SafeFileName(attachment.name);
    start(messageId, attachment, target, false);
}

void MessageFiles::open(const std::string& messageId, const protocol::CardAttachment& attachment)
{
    // One folder per message, so two attachments of one name from different messages never meet.
    const fs::path folder = CacheFolder() / protocol::SafeFileName(messageId);
    std::error_code ec;
    // A folder left from an earlier opening is no error, so the same attachment can be opened
    // again and gets the same path.
    fs::create_directories(folder, ec);
    if (!ec) {
        // Walks up from the message's folder and stops before the "tarnbox" folder, so two levels
        // are set to owner-only access: the message's own and "attachments".
        for (fs::path p = folder; p != CacheFolder().parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // When the folder could not be made, the loop above was skipped and ec still holds the reason.
    if (ec) {
        status_(
            QStringLiteral("Cannot make the attachment folder %1: %2").arg(Text(folder.string()), Text(ec.message())));
        return;
    }
    start(messageId, attachment, folder / protocol::SafeFileName(attachment.name), true);
}

void MessageFiles::start(const std::string& messageId, const protocol::CardAttachment& attachment, fs::path target,
                         bool openWhenDone)
{
    // The target is passed here before the lambda below moves it away; swapping the two would ask
    // for an empty path.
    OperationPtr op = bridge_.saveAttachment(messageId, attachment.id, target);
    // Copied because the progress reports come after this call, when the caller's attachment may
    // be gone.
    const QString name = Text(attachment.name);
    connect(op.get(), &Operation::progress, this, [this, name](qint64 total, qint64 now) {
        status_(QStringLiteral("Downloading %1 %2").arg(name, Text(core::ProgressLabelText(total, now))));
    });
    // The lambda holds the bare pointer, only to find the entry again. Ownership goes to
    // downloads_ below, and a second owner in the operation's own connection would keep it alive
    // for good.
    connect(op.get(), &Operation::finished, this,
            [this, op = op.get(), download = Download{name, std::move(target), openWhenDone}](
                const engine::Outcome& outcome) { finished(op, download, outcome); });
    downloads_.push_back(std::move(op));
    cancel_->show();
    status_(QStringLiteral("Downloading %1").arg(Text(attachment.name)));
}

// Stops all running downloads, not only the latest. finished() takes entries out of downloads_, so
// it must run after this loop and not from inside cancel().
void MessageFiles::cancelDownloads()
{
    for (const OperationPtr& op : downloads_)
        op->cancel(); // each ends Cancelled and says so
}

void MessageFiles::finished(const Operation* op, const Download& download, const engine::Outcome& outcome)
{
    const auto it = std::find_if(downloads_.begin(), downloads_.end(), [op](const auto& d) { return d.get() == op; });
    if (it == downloads_.end())
        return;
    // Holding the pointer keeps the operation alive until this function returns; erasing the entry
    // alone would give it up in the middle of its own signal.
    const OperationPtr ended = std::move(*it);
    downloads_.erase(it);
    // With two downloads running, the end of the first leaves the button up for the second.
    cancel_->setVisible(!downloads_.empty());
    switch (outcome.kind) {
    case engine::Outcome::Kind::Done:
        status_(QStringLiteral("Saved %1").arg(Text(download.target.string())));
        // Only a completed download is opened; one that was cancelled or failed never reaches the
        // opener.
        if (download.openWhenDone) {
            const QUrl url = QUrl::fromLocalFile(Text(download.target.string()));
            if (opener())
                opener()(url);
            else
                QDesktopServices::openUrl(url);
        }
        break;
    case engine::Outcome::Kind::Cancelled:
        status_(QStringLiteral("Download of %1 cancelled").arg(download.name));
        break;
    // Whatever is neither done nor cancelled ends here with the engine's own message, a lost
    // session included.
    default:
        status_(QStringLiteral("%1 could not be saved: %2").arg(download.name, Text(outcome.message)));
        break;
    }
}

// Returns at once with a placeholder in the window, and the source fills in later. The window
// deletes itself when closed, so the caller must not keep the pointer beyond that.
QWidget* MessageFiles::showOriginal(const std::string& messageId)
{
    auto* window = new QWidget(window_, Qt::Window);
    window->setObjectName(QStringLiteral("OriginalWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Original message"));
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("OriginalText"));
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(QStringLiteral("Loading\u2026"));
    auto* saveAs = new QPushButton(QStringLiteral("Save As\u2026"));
    saveAs->setObjectName(QStringLiteral("SaveAs"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveAs);
    layout->addLayout(buttons);
    // The window is the connection's context and the message id is copied, so the button works for
    // as long as the window does, whatever became of the caller's string.
    connect(saveAs, &QPushButton::clicked, window, [window, text, messageId] {
        const QString chosen = FileDialog::getSaveFileName(window, QStringLiteral("Save message"),
                                                           Text(protocol::SafeFileName(messageId + ".eml")));
        if (chosen.isEmpty())
            return;
        const QByteArray bytes = text->toPlainText().toUtf8();
        try {
            core::SaveFileAtomically(chosen.toStdString(), std::string_view(bytes.constData(), bytes.size()));
        } catch (const core::SaveError& e) {
            text->appendPlainText(QStringLiteral("\n") + Text(e.what()));
        }
    });
    window->resize(640, 480);
    // The window owns the request: closed early, it stops the fetch.
    Operation* source = bridge_.fetchOriginal(messageId).release();
    // release() has left the operation without an owner, so this has to follow directly; from here
    // on the window deletes it.
    source->setParent(window);
    // Each report replaces the whole text, the placeholder included, and nothing is appended.
    connect(source, &Operation::pageText, text, &QPlainTextEdit::setPlainText);
    connect(source, &Operation::finished, text, [text](const engine::Outcome& outcome) {
        // Success needs no step here, as the text has come through pageText. A failure replaces
        // whatever was shown, part of the source included.
        if (!outcome.ok())
            text->setPlainText(QStringLiteral("The message source could not be loaded: ") + Text(outcome.message));
    });
    window->show();
    return window;
}

} // namespace tarnbox::ui
