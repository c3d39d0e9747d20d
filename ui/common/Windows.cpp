#include "Windows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

namespace tarnbox::ui {

void ShowCentred(QWidget* window)
{
    const QWidget* opener = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (opener != nullptr && !opener->isVisible())
        opener = nullptr;
    QScreen* screen = opener ? opener->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect over = opener ? opener->frameGeometry() : available;
    // A layout may need more than the size the window was given; show() would grow it to that.
    QRect placed(QPoint(), window->size().expandedTo(window->minimumSizeHint()));
    placed.moveCenter(over.center());
    if (available.isValid()) {
        // Kept on the screen, the top left corner first.
        placed.moveRight(std::min(placed.right(), available.right()));
        placed.moveBottom(std::min(placed.bottom(), available.bottom()));
        placed.moveLeft(std::max(placed.left(), available.left()));
        placed.moveTop(std::max(placed.top(), available.top()));
    }
    window->move(placed.topLeft());
    window->show();
}

namespace {

// A plain QWidget made a window is announced as a filler, which screen readers pass over: the
// program's windows are announced as frames, named by their captions.
QAccessibleInterface* WindowAccessibility(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow() || widget->windowType() != Qt::Window)
        return nullptr;
    const QMetaObject* meta = widget->metaObject();
    // Only for the class itself (not again for its bases), and only for direct QWidget subclasses:
    // Qt's own windows (dialogs, main windows, message boxes) have roles of their own.
    if (className != QLatin1String(meta->className()) || meta->superClass() != &QWidget::staticMetaObject)
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

// Every program that shows its windows through ShowCentred (so links this file) gets it at start.
void InstallWindowAccessibility()
{
    QAccessible::installFactory(WindowAccessibility);
}
Q_COREAPP_STARTUP_FUNCTION(InstallWindowAccessibility)

} // namespace

void CloseOnEscape(QWidget* window)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

} // namespace tarnbox::ui
