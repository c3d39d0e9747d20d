#pragma once

#include "core/HotKeyText.h"

#include <QLineEdit>

#include <optional>

namespace tarnbox::ui {

// The key code of the hotkey text for a key the toolkit reports, or none for keys the text
// cannot name (modifier keys alone among them).
std::optional<std::uint8_t> HotKeyCodeOf(int qtKey, Qt::KeyboardModifiers modifiers);

// A hot-key edit: the next key pressed with its modifiers becomes the combination shown. A key
// with no modifier, or with Shift alone, is refused (the combination stays as it was); Backspace
// or Delete alone clears it; Tab moves on and Esc is left to the window.
class HotKeyEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

    const std::optional<core::HotKey>& hotKey() const { return hotKey_; }
    void setHotKey(const std::optional<core::HotKey>& hotKey);

signals:
    void hotKeyChanged();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<core::HotKey> hotKey_;
};

} // namespace tarnbox::ui
