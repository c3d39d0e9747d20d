// The global hotkey on a real X server (Xvfb): Add grabs a free combination system-wide and
// stores it, refuses one another X client or an earlier window holds, and a key press made
// through XTest shows and raises the main window.
#include "core/Settings.h"
#include "core/Transfer.h"
#include "tests/support/TempFolder.h"
#include "ui/account/GlobalHotKey.h"
#include "ui/account/HotKeyEdit.h"
#include "ui/account/tbAccount.h"
#include "ui/common/MessageBox.h"
#include "ui/main/tbMain.h"

#include <QPushButton>
#include <QTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using tarnbox::core::IniFile;
using tarnbox::testing::TempFolder;
using tarnbox::ui::MessageBox;
using tarnbox::ui::TfmAccount;
using tarnbox::ui::TfmMain;

namespace {

// Another X client: a connection of its own, as another program would have.
class OtherClient
{
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_) != 0)
            qFatal("no X server");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
    }
    ~OtherClient()
    {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    xcb_keycode_t keycode(xcb_keysym_t sym) const
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
        const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // True when the server let this client have the key with these modifiers.
    bool grab(xcb_keysym_t sym, std::uint16_t modifiers)
    {
        xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode(sym),
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }

    // Gives the keyboard focus to the desktop, as a window manager does when a window goes.
    void focusDesktop()
    {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

    // Presses the keys in order and lets them go in reverse, as a user would.
    void press(std::initializer_list<xcb_keysym_t> keys)
    {
        for (const xcb_keysym_t sym : keys)
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode(sym), XCB_CURRENT_TIME, root_, 0, 0, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode(*it), XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

} // namespace

class TestHotKeyXvfb : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempFolder> dir;
    tarnbox::core::CurlGlobal curl;

    fs::path Ini() const { return dir->path() / "setting.ini"; }
    tarnbox::ui::PasswordStoreFactory Stores() const
    {
        return [folder = dir->path() / "config"] { return tarnbox::core::PasswordStore::Create(folder); };
    }
    std::string StoredHotKey() const { return IniFile(Ini()).ReadString("Login", "HotKey", "<absent>"); }

    // Types the combination into the window's hot-key edit and presses Add; the box's text or "<none>".
    static QString Add(TfmAccount& w, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        auto* edit = w.findChild<tarnbox::ui::HotKeyEdit*>(QStringLiteral("HotKey1"));
        if (key != Qt::Key_unknown)
            QTest::keyClick(edit, key, modifiers);
        const int before = MessageBox::answeredCount();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("BtnAdd")), Qt::LeftButton);
        MessageBox::setNextAnswer(QMessageBox::NoButton);
        return MessageBox::answeredCount() == before ? QStringLiteral("<none>") : MessageBox::lastText();
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform on an X server");
        QVERIFY(tarnbox::ui::GlobalHotKey::Available());
    }
    void init() { dir = std::make_unique<TempFolder>("tarnbox-hotkey"); }
    void cleanup() { dir.reset(); }

    void addGrabsAFreeCombinationSystemWide()
    {
        TfmAccount w(Ini(), Stores());
        w.show();
        QCOMPARE(Add(w, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier), QStringLiteral("<none>"));
        QCOMPARE(StoredHotKey(), std::string("Ctrl+Alt+G"));
        // Held against other programs, whatever their lock state.
        OtherClient other;
        QVERIFY(!other.grab(XK_g, kCtrlAlt));
        QVERIFY(!other.grab(XK_g, kCtrlAlt | XCB_MOD_MASK_LOCK));
        QVERIFY(!other.grab(XK_g, kCtrlAlt | XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK));
        // A reopened window shows it; Add from the same window again is fine.
        TfmAccount again(Ini(), Stores());
        QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("HotKey1"))->text(), QStringLiteral("Ctrl+Alt+G"));
        QCOMPARE(Add(w, Qt::Key_unknown, {}), QStringLiteral("<none>"));
        // Released with its window.
        w.hotKeys().RemoveAll();
        QVERIFY(other.grab(XK_g, kCtrlAlt));
    }

    void addRefusesACombinationHeldElsewhere()
    {
        IniFile(Ini()).WriteString("Login", "HotKey", "Ctrl+Alt+F1");
        OtherClient other;
        QVERIFY(other.grab(XK_h, kCtrlAlt));
        TfmAccount first(Ini(), Stores());
        QCOMPARE(Add(first, Qt::Key_H, Qt::ControlModifier | Qt::AltModifier),
                 QStringLiteral("Ctrl+Alt+H couldn't be assigned to a hotkey."));
        QCOMPARE(StoredHotKey(), std::string("Ctrl+Alt+F1"));

        // An earlier window of this program holds it.
        QCOMPARE(Add(first, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier), QStringLiteral("<none>"));
        TfmAccount second(Ini(), Stores());
        IniFile(Ini()).WriteString("Login", "HotKey", "Ctrl+Alt+F1");
        QCOMPARE(Add(second, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier),
                 QStringLiteral("Ctrl+Alt+J couldn't be assigned to a hotkey."));
        QCOMPARE(StoredHotKey(), std::string("Ctrl+Alt+F1"));

        QCOMPARE(Add(second, Qt::Key_Backspace, {}), QStringLiteral("No hotkey specified."));
    }

    // The stored hotkey, registered at start, shows and raises the hidden window, CapsLock on or
    // off, and hides it again from the front; an account window may take the same one over.
    void storedHotKeyRaisesTheMainWindow()
    {
        TfmMain w(tarnbox::engine::EngineConfig{}, tarnbox::ui::WindowSettings(Ini(), Stores()));
        QVERIFY(w.RegisterHotKey("Ctrl+Alt+K"));
        OtherClient other;
        QVERIFY(!other.grab(XK_k, kCtrlAlt));
        QVERIFY(!w.isVisible());

        other.press({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_VERIFY(w.isVisible() && !w.isMinimized());
        QTRY_VERIFY(w.isActiveWindow());

        other.press({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_VERIFY(!w.isVisible() || w.isMinimized());

        // Minimised and hidden, as the tray leaves it, with the focus elsewhere: only the root
        // window's grab can catch the key, and the window must come back unminimised.
        w.hide();
        QTRY_VERIFY(!w.isVisible());
        other.focusDesktop();
        other.press({XK_Caps_Lock});
        other.press({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_VERIFY(w.isVisible() && !w.isMinimized());
        other.press({XK_Caps_Lock});

        // The account window's Add of the same combination takes it over; it still raises the window.
        TfmAccount* account = w.Account();
        QCOMPARE(Add(*account, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier), QStringLiteral("<none>"));
        QCOMPARE(StoredHotKey(), std::string("Ctrl+Alt+K"));
        w.hide();
        other.press({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_VERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestHotKeyXvfb)
#include "hotkey_xvfb.moc"
