#pragma once

#include "protocol/MessageCards.h"
#include "ui/main/EngineBridge.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QWidget;

namespace tarnbox::ui {

// A message's attachments saved or opened, and its source shown: every transfer runs in the engine,
// with its progress in the status bar and a Cancel button beside it while a download runs.
class MessageFiles : public QObject
{
    Q_OBJECT
public:
    using StatusFn = std::function<void(const QString&)>;
    using Opener = std::function<void(const QUrl&)>;

    MessageFiles(EngineBridge& bridge, QWidget* window, QStatusBar* statusBar, StatusFn status);

    // Save…: asks where (the file dialog proposes the attachment's cleaned name), then downloads there.
    void save(const std::string& messageId, const protocol::CardAttachment& attachment);
    // Open: downloads into the user-only attachment cache, then hands the file to the desktop.
    void open(const std::string& messageId, const protocol::CardAttachment& attachment);
    // Show original: a window of its own with the message's source and Save As.
    QWidget* showOriginal(const std::string& messageId);
    // Stops the downloads under way; nothing is left where they were going.
    void cancelDownloads();
    bool downloading() const { return !downloads_.empty(); }

    // Where Open keeps attachments: $XDG_CACHE_HOME/tarnbox/attachments (made user-only).
    static std::filesystem::path CacheFolder();
    // Test seam: where opened files go instead of the desktop; empty restores QDesktopServices.
    static void setOpener(Opener opener);

private:
    struct Download
    {
        QString name;
        std::filesystem::path target;
        bool openWhenDone;
    };
    void start(const std::string& messageId, const protocol::CardAttachment& attachment, std::filesystem::path target,
               bool openWhenDone);
    void finished(const Operation* op, const Download& download, const engine::Outcome& outcome);

    EngineBridge& bridge_;
    QWidget* window_;
    StatusFn status_;
    QPushButton* cancel_;
    std::vector<OperationPtr> downloads_;
};

} // namespace tarnbox::ui
