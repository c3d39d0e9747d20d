#pragma once
// How the program's windows present themselves: placed over the window that opened them, and
// announced to screen readers as windows with their captions.

class QWidget;

namespace tarnbox::ui {

// Shows a window centred over the window of its parent (kept on that screen), or centred on the
// screen when it has no parent or the parent is hidden.
void ShowCentred(QWidget* window);

// Esc closes the window, wherever its focus is (as it closes About).
void CloseOnEscape(QWidget* window);

} // namespace tarnbox::ui
