/*
 * Turns X11 key grabs into Qt signals. Each GlobalHotKey lists the combinations it holds and
 * passes adding and removing on to one HotKeyRegistry, which grabs the keys on the root window and
 * records the holder of each. Key events then come through the registry's native event filter,
 * which matches them by keycode and modifiers and queues the holder's pressed signal. The registry
 * keeps plain pointers to the holders, so a holder must give up its keys before it dies, and held_
 * and grabs_ have to change together.
 */
#include "GlobalHotKey.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tarnbox::ui {

namespace {

// For replies, errors and keycode lists from xcb, which are malloc'ed and must go back through
// free, not delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// A borrowed view of Qt's connection: nothing here closes it, and it is looked up again for each
// operation instead of being stored.
struct XDisplay
{
    xcb_connection_t* connection;
    xcb_window_t root;
};

// Qt's own X11 connection. Offscreen gives the interface but no connection; Wayland gives neither.
std::optional<XDisplay> Display()
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr)
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    if (connection == nullptr || xcb_connection_has_error(connection) != 0)
        return std::nullopt;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (screens.rem == 0)
        return std::nullopt;
    // The root of the first screen in the list; all grabs are made on that window.
    return XDisplay{connection, screens.data->root};
}

// The X key of a key code of the hotkey text; 0 for none.
xcb_keysym_t KeySymOf(std::uint8_t key)
{
    if (key >= '0' && key <= '9')
        return XK_0 + (key - '0');
    // Key codes carry capital letters while the X symbol wanted is the unshifted one: 'K' is 10
    // past 'A', so it gives XK_a + 10, which is XK_k.
    if (key >= 'A' && key <= 'Z')
        return XK_a + (key - 'A');
    if (key >= core::vk::Numpad0 && key <= core::vk::Numpad0 + 9)
        return XK_KP_0 + (key - core::vk::Numpad0);
    if (key >= core::vk::F1 && key <= core::vk::F24)
        return XK_F1 + (key - core::vk::F1);
    struct Pair
    {
        std::uint8_t key;
        xcb_keysym_t sym;
    };
    static constexpr Pair kPairs[] = {
        {0x08, XK_BackSpace},
        {0x09, XK_Tab},
        {0x0C, XK_Clear},
        {0x0D, XK_Return},
        {0x13, XK_Pause},
        {0x14, XK_Caps_Lock},
        {0x1B, XK_Escape},
        {0x20, XK_space},
        {0x21, XK_Prior},
        {0x22, XK_Next},
        {0x23, XK_End},
        {0x24, XK_Home},
        {0x25, XK_Left},
        {0x26, XK_Up},
        {0x27, XK_Right},
        {0x28, XK_Down},
        {0x2C, XK_Print},
        {0x2D, XK_Insert},
        {0x2E, XK_Delete},
        {0x5D, XK_Menu},
        {0x5F, XF86XK_Sleep},
        {0x6A, XK_KP_Multiply},
        {0x6B, XK_KP_Add},
        {0x6D, XK_KP_Subtract},
        {0x6E, XK_KP_Decimal},
        {0x6F, XK_KP_Divide},
        {0x90, XK_Num_Lock},
        {0x91, XK_Scroll_Lock},
        {0xA6, XF86XK_Back},
        {0xA7, XF86XK_Forward},
        {0xA8, XF86XK_Refresh},
        {0xA9, XF86XK_Stop},
        {0xAA, XF86XK_Search},
        {0xAB, XF86XK_Favorites},
        {0xAC, XF86XK_HomePage},
        {0xAD, XF86XK_AudioMute},
        {0xAE, XF86XK_AudioLowerVolume},
        {0xAF, XF86XK_AudioRaiseVolume},
        {0xB0, XF86XK_AudioNext},
        {0xB1, XF86XK_AudioPrev},
        {0xB2, XF86XK_AudioStop},
        {0xB3, XF86XK_AudioPlay},
        {0xB4, XF86XK_Mail},
        {0xB5, XF86XK_AudioMedia},
        {0xB6, XF86XK_Launch0},
        {0xB7, XF86XK_Launch1},
        {0xBA, XK_semicolon},
        {0xBB, XK_equal},
        {0xBC, XK_comma},
        {0xBD, XK_minus},
        {0xBE, XK_period},
        {0xBF, XK_slash},
        {0xC0, XK_grave},
        {0xDB, XK_bracketleft},
        {0xDC, XK_backslash},
        {0xDD, XK_bracketright},
        {0xDE, XK_apostrophe},
    };
    for (const Pair& p : kPairs)
        if (p.key == key)
            return p.sym;
    // Zero makes add refuse the combination before it asks the server for anything.
    return 0;
}

// Alt is taken as Mod1 and Win as Mod4 by convention. Unlike NumLock, they are not looked up in
// the server's modifier map. nativeEventFilter compares against the same four bits, so a modifier
// added here must be added to its mask too.
std::uint16_t ModifierMask(std::uint8_t modifiers)
{
    std::uint16_t mask = 0;
    if ((modifiers & core::ModCtrl) != 0)
        mask |= XCB_MOD_MASK_CONTROL;
    if ((modifiers & core::ModShift) != 0)
        mask |= XCB_MOD_MASK_SHIFT;
    if ((modifiers & core::ModAlt) != 0)
        mask |= XCB_MOD_MASK_1;
    if ((modifiers & core::ModWin) != 0)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

// The list holds every keycode that yields the symbol and ends with XCB_NO_SYMBOL. The first is
// taken, so a symbol found on two keys is grabbed on one of them. A missing list gives
// XCB_NO_SYMBOL, which add treats as failure.
xcb_keycode_t KeyCodeOf(xcb_key_symbols_t* symbols, xcb_keysym_t sym)
{
    const std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(symbols, sym));
    return codes ? codes.get()[0] : XCB_NO_SYMBOL;
}

// The modifier bit NumLock sets; Mod2 on nearly every keyboard map, but the map decides.
std::uint16_t NumLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols)
{
    const std::unique_ptr<xcb_keycode_t, FreeDeleter> numLock(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
    const std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> map(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!numLock || !map)
        return XCB_MOD_MASK_2;
    // The reply is eight rows of perModifier keycodes, in the order Shift, Lock, Control, Mod1 to
    // Mod5, and the row number is the bit number. With 4 codes a row, a NumLock code at index 16
    // is in row 4, so the mask is 1 << 4, which is Mod2. Unused slots hold 0 and never match.
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            for (const xcb_keycode_t* n = numLock.get(); *n != XCB_NO_SYMBOL; ++n)
                if (codes[modifier * perModifier + i] == *n && *n != 0)
                    return static_cast<std::uint16_t>(1U << modifier);
    return XCB_MOD_MASK_2;
}

} // namespace

// Every grab of the program, and the filter that turns their key presses into signals.
class HotKeyRegistry final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Made on first use; goes with the application.
    static HotKeyRegistry* Get(bool create)
    {
        // The QPointer turns null when the application deletes the registry, so a holder destroyed
        // later gets null from Get(false) instead of a dangling pointer.
        static QPointer<HotKeyRegistry> registry;
        if (!registry && create && qGuiApp != nullptr) {
            registry = new HotKeyRegistry(qGuiApp);
            qGuiApp->installNativeEventFilter(registry);
        }
        return registry;
    }

    // Grabs hotKey for holder, or returns false with no new grab left behind. A combination
    // already recorded for the same holder succeeds at once; one recorded for another holder is
    // refused unless that holder yields. The caller adds the key to its own held_ list after
    // success.
    bool add(GlobalHotKey* holder, const core::HotKey& hotKey)
    {
        const auto found =
            std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.hotKey == hotKey; });
        if (found != grabs_.end()) {
            if (found->holder == holder)
                return true;
            if (!found->holder->yielding())
                return false;
            // Ours to hand over: ungrab and let the new holder grab it afresh.
            found->holder->release(hotKey);
        }
        // After a handover, found must not be used any more: release came back through remove,
        // which erased that entry.
        const auto display = Display();
        const xcb_keysym_t sym = KeySymOf(hotKey.key);
        // A key without a modifier is refused because a grab takes it away from every other
        // program, so it could no longer be typed anywhere.
        if (!display || sym == 0 || hotKey.modifiers == 0)
            return false;
        const KeySymbols symbols(xcb_key_symbols_alloc(display->connection));
        if (!symbols)
            return false;
        const xcb_keycode_t keycode = KeyCodeOf(symbols.get(), sym);
        if (keycode == XCB_NO_SYMBOL)
            return false;
        // The CapsLock bit is fixed by X11, the NumLock bit is whatever the keyboard map says;
        // both are kept so that remove ungrabs exactly what was grabbed here.
        Grab grab{hotKey, keycode, ModifierMask(hotKey.modifiers),
                  static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | NumLockMask(display->connection, symbols.get())),
                  holder};
        bool refused = false;
        std::vector<std::uint16_t> taken;
        // X11 matches a grab's modifiers exactly, lock bits included, so one combination needs
        // four grabs. For Ctrl+K with NumLock on Mod2 the masks are 0x04, 0x06, 0x14 and 0x16.
        for (const std::uint16_t locks : LockVariants(grab.locks)) {
            const xcb_void_cookie_t cookie =
                xcb_grab_key_checked(display->connection, 1, display->root, grab.modifiers | locks, keycode,
                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's answer, so a refusal is known before add returns instead of
            // turning up later as an event.
            const std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(
                xcb_request_check(display->connection, cookie));
            if (error)
                refused = true; // BadAccess (10): another client grabbed this variant
            else
                taken.push_back(locks);
        }
        if (refused) {
            // Some variants may have been free: give them back, the key is not ours.
            for (const std::uint16_t locks : taken)
                xcb_ungrab_key(display->connection, keycode, display->root, grab.modifiers | locks);
            xcb_flush(display->connection);
            return false;
        }
        // Recorded after all four grabs succeeded, so an entry in grabs_ stands for the full set.
        grabs_.push_back(grab);
        return true;
    }

    // Undoes add for this holder; a combination that is not recorded, or belongs to another
    // holder, is left alone. Without a connection there is nothing to ungrab, but the entry still
    // goes, so no pointer to the holder stays behind.
    void remove(GlobalHotKey* holder, const core::HotKey& hotKey)
    {
        const auto found = std::find_if(grabs_.begin(), grabs_.end(),
                                        [&](const Grab& g) { return g.hotKey == hotKey && g.holder == holder; });
        if (found == grabs_.end())
            return;
        if (const auto display = Display()) {
            for (const std::uint16_t locks : LockVariants(found->locks))
                xcb_ungrab_key(display->connection, found->keycode, display->root, found->modifiers | locks);
            xcb_flush(display->connection);
        }
        grabs_.erase(found);
    }

    // Sees the application's native events before Qt handles them. True swallows a hotkey press;
    // false lets the event go on as usual.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || grabs_.empty())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events made by another client with SendEvent; it is masked off to
        // leave the plain type.
        const int type = event->response_type & 0x7F;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = static_cast<const xcb_key_release_event_t*>(message);
            // Noted by keycode alone, since the modifiers may be let go before the key itself.
            for (Grab& g : grabs_)
                if (release->detail == g.keycode)
                    g.releasedAt = release->time;
            return false; // the key's release is anyone's: a plain K typed into an edit must end
        }
        if (type != XCB_KEY_PRESS)
            return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // Leaves out the lock bits and the mouse buttons: Ctrl+K with NumLock on arrives as 0x14
        // and is compared as 0x04. Any further one of the four modifiers, such as Shift, makes the
        // comparison fail.
        const std::uint16_t pressed =
            press->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
        for (Grab& g : grabs_) {
            if (press->detail != g.keycode || pressed != g.modifiers)
                continue;
            // A key held down repeats as a release and a press with one time stamp: one toggle per
            // press, not a flicker.
            if (press->time != g.releasedAt) {
                // Queued: the holder's slots run outside the platform's event handling.
                QMetaObject::invokeMethod(g.holder, &GlobalHotKey::pressed, Qt::QueuedConnection);
            }
            return true;
        }
        return false;
    }

private:
    // One held combination, standing for its four grabs on the server.
    struct Grab
    {
        core::HotKey hotKey;
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
        std::uint16_t locks; // CapsLock and NumLock bits
        // Not owned. The holder's destructor removes its entries, which keeps this pointer valid.
        GlobalHotKey* holder;
        xcb_timestamp_t releasedAt = 0; // when the key was last let go
    };

    explicit HotKeyRegistry(QObject* parent) : QObject(parent) {}

    // Every combination of the lock bits: none, each alone, both.
    static std::array<std::uint16_t, 4> LockVariants(std::uint16_t locks)
    {
        const std::uint16_t caps = XCB_MOD_MASK_LOCK;
        // Taking CapsLock out of the stored pair leaves the NumLock bit.
        const auto num = static_cast<std::uint16_t>(locks & ~caps);
        return {0, caps, num, static_cast<std::uint16_t>(caps | num)};
    }

    // Holds at most one entry per combination, because add returns early or removes the old entry
    // before it appends a new one.
    std::vector<Grab> grabs_;
};

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

// Needed for more than the server's grabs: an entry left in the registry would point at a dead
// holder, and the next key press would use it.
GlobalHotKey::~GlobalHotKey()
{
    RemoveAll();
}

bool GlobalHotKey::Available()
{
    return Display().has_value();
}

// held_ grows after the registry has accepted the key, so Holds never reports one that was
// refused.
bool GlobalHotKey::Add(const core::HotKey& hotKey)
{
    if (Holds(hotKey))
        return true;
    HotKeyRegistry* registry = HotKeyRegistry::Get(true);
    if (registry == nullptr || !registry->add(this, hotKey))
        return false;
    held_.push_back(hotKey);
    return true;
}

// release gets a reference into held_ itself. That works because it is the last element and held_
// has no duplicates, so nothing is shifted over it while it is still being compared. Every pass
// shortens the list, with or without a registry, so the loop ends.
void GlobalHotKey::RemoveAll()
{
    while (!held_.empty())
        release(held_.back());
}

bool GlobalHotKey::Holds(const core::HotKey& hotKey) const
{
    return std::find(held_.begin(), held_.end(), hotKey) != held_.end();
}

// Also called by the registry when a yielding holder hands a key over, so the holder forgets the
// key without being asked. Get(false) avoids creating a registry just to remove something, for
// instance while the application is shutting down.
void GlobalHotKey::release(const core::HotKey& hotKey)
{
    if (HotKeyRegistry* registry = HotKeyRegistry::Get(false))
        registry->remove(this, hotKey);
    held_.erase(std::remove(held_.begin(), held_.end(), hotKey), held_.end());
}

} // namespace tarnbox::ui
