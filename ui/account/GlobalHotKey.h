#pragma once

#include "core/HotKeyText.h"

#include <QObject>

#include <vector>

namespace tarnbox::ui {

// System-wide hotkeys on X11: a key grab on the root window, in every NumLock/CapsLock variant so
// the key works whatever the lock state. Each holder keeps its keys until it is destroyed or
// removes them. A combination held by another program, or by another holder in this program,
// cannot be added. Without an X11 connection (offscreen, Wayland) nothing can be added.
// GUI thread only.
class GlobalHotKey : public QObject
{
    Q_OBJECT
public:
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Whether the application has an X11 connection to grab keys on.
    static bool Available();

    // Grabs hotKey; false when it cannot be had. Adding a key this holder already has succeeds.
    bool Add(const core::HotKey& hotKey);
    void RemoveAll();
    bool Holds(const core::HotKey& hotKey) const;

    // A yielding holder hands a key over when another holder in this program adds it: the
    // stored hotkey grabbed at start must not stand in the way of the account window's Add.
    void setYielding(bool yielding) { yielding_ = yielding; }
    bool yielding() const { return yielding_; }

signals:
    void pressed();

private:
    friend class HotKeyRegistry;
    void release(const core::HotKey& hotKey);

    bool yielding_ = false;
    std::vector<core::HotKey> held_;
};

} // namespace tarnbox::ui
