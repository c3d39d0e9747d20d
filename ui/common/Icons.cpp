#include "ui/common/Icons.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QtGlobal>

#include <initializer_list>

// Outside any namespace, as Qt's macro needs: the resource lives in a static library, whose
// registration the linker would otherwise leave out.
static void LoadIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace tarnbox::ui {
namespace {

// The pictures are SVG files in the program's resources (ui/common/icons, and packaging/icons for the
// program's own icon and the tray's, which the package installs too). Each is rendered once at the
// sizes menus, lists, trays and window managers ask for; QIcon scales between them.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Rendered icons live until the application ends; pixmaps must not outlive it.
QHash<QString, QIcon>& cache()
{
    static QHash<QString, QIcon>* icons = [] {
        auto* made = new QHash<QString, QIcon>;
        qAddPostRoutine([] { cache().clear(); });
        return made;
    }();
    return *icons;
}

QIcon picture(const char* name)
{
    const QString key = QLatin1String(name);
    QHash<QString, QIcon>& icons = cache();
    auto it = icons.find(key);
    if (it == icons.end()) {
        static const bool loaded = (LoadIconResources(), true);
        (void)loaded;
        QSvgRenderer svg(QStringLiteral(":/icons/") + key + QStringLiteral(".svg"));
        QIcon icon;
        if (!svg.isValid()) {
            qWarning("the picture %s is missing from the program's resources", name);
        } else {
            for (const int size : kSizes) {
                QPixmap pixmap(size, size);
                pixmap.fill(Qt::transparent);
                QPainter painter(&pixmap);
                svg.render(&painter);
                painter.end();
                icon.addPixmap(pixmap);
            }
        }
        it = icons.insert(key, icon);
    }
    return *it;
}

QIcon themedOr(std::initializer_list<const char*> names, const char* ours)
{
    for (const char* name : names) {
        const QString themeName = QLatin1String(name);
        if (QIcon::hasThemeIcon(themeName))
            return QIcon::fromTheme(themeName);
    }
    return picture(ours);
}

} // namespace

QIcon StarIcon()
{
    return themedOr({"starred", "emblem-favorite"}, "star");
}

QIcon ClipIcon()
{
    return themedOr({"mail-attachment"}, "clip");
}

QIcon TrayIcon(bool connected)
{
    return TrayIcon(connected ? TrayState::Connected : TrayState::NotConnected);
}

QIcon TrayIcon(TrayState state)
{
    // Always our own: the themes have no set of icons for these states.
    switch (state) {
    case TrayState::Connected:
        return picture("tarnbox-connected");
    case TrayState::NewMail:
        return picture("tarnbox-new-mail");
    case TrayState::NotConnected:
        break;
    }
    return picture("tarnbox-disconnected");
}

QIcon AppIcon()
{
    return picture("tarnbox");
}

QIcon MenuIcon(MenuImage which)
{
    switch (which) {
    case MenuImage::Connect:
        return themedOr({"network-connect"}, "connect");
    case MenuImage::Disconnect:
        return themedOr({"network-disconnect"}, "disconnect");
    case MenuImage::GetNewMessage:
        return themedOr({"mail-receive", "mail-send-receive"}, "receive");
    case MenuImage::NewMail:
        return themedOr({"mail-message-new"}, "compose");
    case MenuImage::Exit:
        return themedOr({"application-exit"}, "exit");
    case MenuImage::About:
        return themedOr({"help-about"}, "about");
    }
    return {};
}

} // namespace tarnbox::ui
