#pragma once

#include "engine/Outcome.h"
#include "ui/main/Operation.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tarnbox::ui {

class BodyView;
class EngineBridge;

// Compares the running version banner with the first line of the maker's history page, shows the
// page as the change log and offers the published archive. The page comes through the engine; the
// window never waits for it.
class TfmAutoUpdate : public QWidget
{
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit TfmAutoUpdate(EngineBridge& bridge, QWidget* parent = nullptr);

    // Asks for the history page; the banner is what it is compared with.
    void BeginCheck(const QString& banner);
    // Whether the published banner differs from CurrentBanner, once the page has arrived; none
    // before, and none when it could not be loaded.
    std::optional<bool> VersionDiffers() const { return differs_; }
    bool checking() const { return history_ != nullptr; }
    const QString& CurrentBanner() const { return currentBanner_; }
    QString DownloadURL() const;

    // Test seam: where "Download" hands the archive's address; empty restores QDesktopServices::openUrl.
    static void setUrlOpener(UrlOpener opener);

signals:
    // The check has ended: differs says whether the published banner differs (false when the page
    // could not be loaded).
    void checkFinished(bool differs);

private:
    void onFinished(const engine::Outcome& outcome);
    void Download();

    EngineBridge& bridge_;
    QLabel* lbtCurrent = nullptr;
    QLabel* lbtUpdateVersion = nullptr;
    BodyView* WebBrowser1 = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnClose = nullptr;

    QString currentBanner_;
    QString page_;
    OperationPtr history_;
    std::optional<bool> differs_;
};

} // namespace tarnbox::ui
