/*
 * Supplies the program's icons, from the desktop theme where it has them and otherwise from vector
 * drawings made here. A public function picks theme names and a fallback; themedOr tries the names
 * in order, and drawn renders the fallback through painterFor and render. Rendered drawings are
 * kept in one hash keyed by Drawing, while the theme is asked again on each call. The hash has no
 * lock, and pixmaps belong to the GUI thread, so the calls do too.
 */
#include "ui/common/Icons.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace tarnbox::ui {
namespace {

enum class Drawing { Star, Clip, TrayOn, TrayOff, TrayNew, Connect, Disconnect, Receive, Compose, Exit, About };

using Painter = void (*)(QPainter&);

// Every drawing is made on a 16 by 16 grid; the painter is scaled for larger sizes.
void drawStar(QPainter& p)
{
    QPolygonF star;
    // Ten corners 36 degrees apart, alternating between the outer and inner radius. The y axis
    // points down, so -pi/2 puts the first tip at the top, at (8, 1). The centre is at 8.6 because
    // the star reaches 7.6 up but only about 6.1 down.
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 == 0 ? 7.6 : 3.3;
        const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(8 + radius * std::cos(angle), 8.6 + radius * std::sin(angle));
    }
    p.setPen(QPen(QColor(0xA8, 0x6A, 0x00), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xFF, 0xC1, 0x07));
    p.drawPolygon(star);
}

void drawClip(QPainter& p)
{
    // Three legs joined by two bends, tilted like a clip on a sheet; the legs are 3 px apart so that the
    // gaps stay open at 16 px.
    p.translate(8, 8);
    // The two shifts around it make the turn go about the grid's centre instead of its corner. The
    // transform isn't restored, which works because render gives each drawing its own painter.
    p.rotate(40);
    p.translate(-8, -8);
    QPainterPath wire;
    wire.moveTo(8, 5);
    wire.lineTo(8, 11.5);
    // Path angles run counter-clockwise from three o'clock, so this bend starts at the left, (8,
    // 11.5), where the leg ended, and passes the bottom to (11, 11.5). The next one goes over the
    // top from right to left.
    wire.arcTo(QRectF(8, 10, 3, 3), 180, 180);
    wire.lineTo(11, 3.5);
    wire.arcTo(QRectF(5, 0.5, 6, 6), 0, 180);
    wire.lineTo(5, 12.5);
    wire.arcTo(QRectF(5, 10.5, 4.5, 4.5), 180, 90);
    p.setPen(QPen(QColor(0x37, 0x41, 0x4B), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wire);
}

void drawEnvelope(QPainter& p, const QRectF& r, const QColor& paper, const QColor& line)
{
    p.setPen(QPen(line, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    p.drawRoundedRect(r, 1, 1);
    // The flap's tip lies 60 percent down the envelope: for the tray's rectangle, 3.5 + 9 * 0.6 =
    // 8.9.
    const QPointF flap[] = {r.topLeft(), QPointF(r.center().x(), r.top() + r.height() * 0.6), r.topRight()};
    p.drawPolyline(flap, 3);
}

void drawTrayOn(QPainter& p)
{
    drawEnvelope(p, QRectF(1.5, 3.5, 13, 9), QColor(0x4F, 0x9B, 0xE8), QColor(0x12, 0x4A, 0x8C));
}

void drawTrayOff(QPainter& p)
{
    drawEnvelope(p, QRectF(1.5, 3.5, 13, 9), QColor(0xC8, 0xC8, 0xC8), QColor(0x70, 0x70, 0x70));
    p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
    p.drawLine(QPointF(14.5, 9.5), QPointF(9.5, 14.5));
}

// The connected envelope with an orange badge in its corner.
void drawTrayNew(QPainter& p)
{
    drawTrayOn(p);
    p.setPen(QPen(QColor(0xA8, 0x3C, 0x00), 1.0));
    p.setBrush(QColor(0xFF, 0x8C, 0x1A));
    p.drawEllipse(QRectF(9.5, 0.5, 6, 6));
}

// A plug on its cable and a socket, joined or pulled apart.
void drawPlug(QPainter& p, qreal apart, const QColor& colour)
{
    // The halves move by `apart` in opposite directions, so the gap is twice that: at 0 the prongs
    // touch the socket at x 9.5, at 1.5 they end at 8 and the socket starts at 11. The cables'
    // outer ends stay fixed, so `apart` has to stay below 1.75 for the left cable to keep its
    // direction.
    const QColor edge = colour.darker(170);
    p.setPen(QPen(edge, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0.75, 8), QPointF(2.5 - apart, 8));
    p.drawLine(QPointF(13.5 + apart, 8), QPointF(15.25, 8));
    p.setPen(QPen(edge, 1.0));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(2.5 - apart, 4.5, 4, 7), 1.2, 1.2);
    p.drawRoundedRect(QRectF(9.5 + apart, 3.5, 4, 9), 1.2, 1.2);
    p.setPen(QPen(edge, 1.4, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(6.5 - apart, 6.5), QPointF(9.5 - apart, 6.5));
    p.drawLine(QPointF(6.5 - apart, 9.5), QPointF(9.5 - apart, 9.5));
}

void drawConnect(QPainter& p)
{
    drawPlug(p, 0, QColor(0x3C, 0xA0, 0x3C));
}

void drawDisconnect(QPainter& p)
{
    drawPlug(p, 1.5, QColor(0xC8, 0x3C, 0x3C));
}

void drawReceive(QPainter& p)
{
    // The envelope sits low and to the left, leaving the upper right corner for the arrow;
    // drawCompose uses the same place for its plus sign.
    drawEnvelope(p, QRectF(0.5, 6.5, 12, 8), QColor(0xF4, 0xF4, 0xF4), QColor(0x50, 0x50, 0x50));
    p.setPen(QPen(QColor(0x2E, 0x8B, 0x2E), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(12.5, 1), QPointF(12.5, 7));
    const QPointF head[] = {QPointF(10, 4.5), QPointF(12.5, 7), QPointF(15, 4.5)};
    p.drawPolyline(head, 3);
}

void drawCompose(QPainter& p)
{
    drawEnvelope(p, QRectF(0.5, 6.5, 12, 8), QColor(0xF4, 0xF4, 0xF4), QColor(0x50, 0x50, 0x50));
    p.setPen(QPen(QColor(0xE0, 0x8A, 0x00), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12.5, 1), QPointF(12.5, 7));
    p.drawLine(QPointF(9.5, 4), QPointF(15.5, 4));
}

void drawExit(QPainter& p)
{
    // The power symbol: an open ring with a bar through its gap.
    p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree. From 120 degrees the ring runs 300
    // counter-clockwise to 60, leaving a 60 degree gap centred on the top for the bar.
    p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
    p.drawLine(QPointF(8, 1.5), QPointF(8, 8));
}

void drawAbout(QPainter& p)
{
    p.setPen(QPen(QColor(0x1E, 0x5A, 0xA8), 1.0));
    p.setBrush(QColor(0x3C, 0x82, 0xD2));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(6.9, 3, 2.2, 2.2));
    p.drawRect(QRectF(7, 6.5, 2, 6.5));
}

Painter painterFor(Drawing d)
{
    switch (d) {
    case Drawing::Star:
        return drawStar;
    case Drawing::Clip:
        return drawClip;
    case Drawing::TrayOn:
        return drawTrayOn;
    case Drawing::TrayOff:
        return drawTrayOff;
    case Drawing::TrayNew:
        return drawTrayNew;
    case Drawing::Connect:
        return drawConnect;
    case Drawing::Disconnect:
        return drawDisconnect;
    case Drawing::Receive:
        return drawReceive;
    case Drawing::Compose:
        return drawCompose;
    case Drawing::Exit:
        return drawExit;
    case Drawing::About:
        return drawAbout;
    }
    // Reached only by a value outside the enum. With no default label above, compilers can warn
    // when a new Drawing has no case.
    return drawAbout;
}

QPixmap render(Painter paint, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so it has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale as well: at 32 pixels the factor is 2, and a pen of 1.0 becomes two pixels
    // wide.
    p.scale(size / 16.0, size / 16.0);
    paint(p);
    return pixmap;
}

// Drawn icons live until the application ends; pixmaps must not outlive it.
QHash<int, QIcon>& cache()
{
    // The hash is never deleted, so no static destructor touches pixmaps after Qt is gone. The
    // post routine, registered once on first use, empties it while the application object is being
    // destroyed.
    static QHash<int, QIcon>* icons = [] {
        auto* made = new QHash<int, QIcon>;
        qAddPostRoutine([] { cache().clear(); });
        return made;
    }();
    return *icons;
}

QIcon drawn(Drawing d)
{
    QHash<int, QIcon>& icons = cache();
    const int key = static_cast<int>(d);
    auto it = icons.find(key);
    if (it == icons.end()) {
        QIcon icon;
        // The painter runs once per size, so the 32 pixel image is drawn sharp rather than
        // stretched from the small one.
        for (int size : {16, 32})
            icon.addPixmap(render(painterFor(d), size));
        it = icons.insert(key, icon);
    }
    return *it;
}

QIcon themedOr(std::initializer_list<const char*> names, Drawing fallback)
{
    for (const char* name : names) {
        const QString themeName = QLatin1String(name);
        // Checked first so that a missing name moves on to the next one, and only after the last
        // to our own drawing.
        if (QIcon::hasThemeIcon(themeName))
            return QIcon::fromTheme(themeName);
    }
    return drawn(fallback);
}

} // namespace

QIcon StarIcon()
{
    return themedOr({"starred", "emblem-favorite"}, Drawing::Star);
}

QIcon ClipIcon()
{
    return themedOr({"mail-attachment"}, Drawing::Clip);
}

QIcon TrayIcon(bool connected)
{
    return TrayIcon(connected ? TrayState::Connected : TrayState::NotConnected);
}

QIcon TrayIcon(TrayState state)
{
    // Always our own: the themes have no set of icons for these states. Once installed, the
    // hicolor theme holds the same drawings at more sizes.
    switch (state) {
    case TrayState::Connected:
        return themedOr({"tarnbox-connected"}, Drawing::TrayOn);
    case TrayState::NewMail:
        return themedOr({"tarnbox-new-mail"}, Drawing::TrayNew);
    case TrayState::NotConnected:
        // Leaves the switch to share the return below, which also answers for a value outside the
        // enum.
        break;
    }
    return themedOr({"tarnbox-disconnected"}, Drawing::TrayOff);
}

QIcon AppIcon()
{
    return themedOr({"tarnbox"}, Drawing::TrayOn);
}

QIcon MenuIcon(MenuImage which)
{
    switch (which) {
    case MenuImage::Connect:
        return themedOr({"network-connect"}, Drawing::Connect);
    case MenuImage::Disconnect:
        return themedOr({"network-disconnect"}, Drawing::Disconnect);
    case MenuImage::GetNewMessage:
        return themedOr({"mail-receive", "mail-send-receive"}, Drawing::Receive);
    case MenuImage::NewMail:
        return themedOr({"mail-message-new"}, Drawing::Compose);
    case MenuImage::Exit:
        return themedOr({"application-exit"}, Drawing::Exit);
    case MenuImage::About:
        return themedOr({"help-about"}, Drawing::About);
    }
    // A value outside the enum gets a null icon.
    return {};
}

} // namespace tarnbox::ui
