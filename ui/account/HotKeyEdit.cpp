/*
 * Reads a hotkey from the keyboard and shows it as text. A press first arrives as a shortcut
 * override, which event claims when the combination is acceptable, so that it comes back as an
 * ordinary key press. keyPressEvent then turns the modifiers into the core bits, has HotKeyCodeOf
 * find the key code and stores both through setHotKey, which keeps the value and the shown text in
 * step and emits the change signal. Refused decides in both places, so what is claimed and what is
 * stored follow the same modifier rule.
 */
#include "HotKeyEdit.h"

#include <QKeyEvent>

namespace tarnbox::ui {

namespace {

// Other toolkit flags, the keypad flag among them, are dropped, so a result of 0 means none of
// these four is held.
std::uint8_t ModifierBits(Qt::KeyboardModifiers modifiers)
{
    std::uint8_t bits = 0;
    if (modifiers.testFlag(Qt::ControlModifier))
        bits |= core::ModCtrl;
    if (modifiers.testFlag(Qt::ShiftModifier))
        bits |= core::ModShift;
    if (modifiers.testFlag(Qt::AltModifier))
        bits |= core::ModAlt;
    if (modifiers.testFlag(Qt::MetaModifier))
        bits |= core::ModWin;
    return bits;
}

// Shift with another modifier is fine: Ctrl+Shift passes, Shift alone does not.
bool Refused(std::uint8_t modifiers)
{
    return modifiers == 0 || modifiers == core::ModShift;
}

} // namespace

// Tries the keypad first, then the ranges that can be computed, then the table; the order matters
// because the toolkit uses one key value for both the keypad and the main key.
std::optional<std::uint8_t> HotKeyCodeOf(int qtKey, Qt::KeyboardModifiers modifiers)
{
    namespace vk = core::vk;
    // Keypad 5 and main 5 both arrive as Key_5 and differ by this flag alone: with it the result
    // is Numpad0 + 5, without it '5'. Keypad keys not handled here, such as Enter, go on to the
    // table.
    if (modifiers.testFlag(Qt::KeypadModifier)) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return static_cast<std::uint8_t>(vk::Numpad0 + (qtKey - Qt::Key_0));
        switch (qtKey) {
        case Qt::Key_Asterisk:
            return vk::Multiply;
        case Qt::Key_Plus:
            return vk::Add;
        case Qt::Key_Minus:
            return vk::Subtract;
        case Qt::Key_Period:
        // On some layouts the keypad's decimal key types a comma; both signs are the same key.
        case Qt::Key_Comma:
            return vk::Decimal;
        case Qt::Key_Slash:
            return vk::Divide;
        default:
            break;
        }
    }
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return static_cast<std::uint8_t>(qtKey); // the same codes
    // F5 is 4 past F1 in both numberings, so it becomes vk::F1 + 4.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<std::uint8_t>(vk::F1 + (qtKey - Qt::Key_F1));
    struct Pair
    {
        int qt;
        std::uint8_t key;
    };
    // With Shift held the toolkit reports the shifted sign; a US layout's signs map back to their keys.
    static constexpr Pair kKeys[] = {
        {Qt::Key_Backspace, vk::Back}, {Qt::Key_Tab, vk::Tab},
        {Qt::Key_Backtab, vk::Tab},    {Qt::Key_Clear, 0x0C},
        {Qt::Key_Return, vk::Return},  {Qt::Key_Enter, vk::Return},
        {Qt::Key_Pause, 0x13},         {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Escape, vk::Escape},  {Qt::Key_Space, vk::Space},
        {Qt::Key_PageUp, vk::Prior},   {Qt::Key_PageDown, vk::Next},
        {Qt::Key_End, vk::End},        {Qt::Key_Home, vk::Home},
        {Qt::Key_Left, vk::Left},      {Qt::Key_Up, vk::Up},
        {Qt::Key_Right, vk::Right},    {Qt::Key_Down, vk::Down},
        {Qt::Key_Print, 0x2C},         {Qt::Key_Insert, vk::Insert},
        {Qt::Key_Delete, vk::Delete},  {Qt::Key_Menu, 0x5D},
        {Qt::Key_Sleep, 0x5F},         {Qt::Key_NumLock, 0x90},
        {Qt::Key_ScrollLock, 0x91},    {Qt::Key_Back, vk::BrowserBack},
        {Qt::Key_Forward, 0xA7},       {Qt::Key_Refresh, 0xA8},
        {Qt::Key_Stop, 0xA9},          {Qt::Key_Search, 0xAA},
        {Qt::Key_Favorites, 0xAB},     {Qt::Key_HomePage, 0xAC},
        {Qt::Key_VolumeMute, 0xAD},    {Qt::Key_VolumeDown, 0xAE},
        {Qt::Key_VolumeUp, 0xAF},      {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPrevious, 0xB1}, {Qt::Key_MediaStop, 0xB2},
        {Qt::Key_MediaPlay, 0xB3},     {Qt::Key_MediaTogglePlayPause, 0xB3},
        {Qt::Key_LaunchMail, 0xB4},    {Qt::Key_LaunchMedia, 0xB5},
        {Qt::Key_Launch0, 0xB6},       {Qt::Key_Launch1, vk::LaunchApp2},
        {Qt::Key_Semicolon, 0xBA},     {Qt::Key_Colon, 0xBA},
        {Qt::Key_Equal, 0xBB},         {Qt::Key_Plus, 0xBB},
        {Qt::Key_Comma, 0xBC},         {Qt::Key_Less, 0xBC},
        {Qt::Key_Minus, 0xBD},         {Qt::Key_Underscore, 0xBD},
        {Qt::Key_Period, 0xBE},        {Qt::Key_Greater, 0xBE},
        {Qt::Key_Slash, 0xBF},         {Qt::Key_Question, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0},     {Qt::Key_AsciiTilde, 0xC0},
        {Qt::Key_BracketLeft, 0xDB},   {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC},     {Qt::Key_Bar, 0xDC},
        {Qt::Key_BracketRight, 0xDD},  {Qt::Key_BraceRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE},    {Qt::Key_QuoteDbl, 0xDE},
        {Qt::Key_Exclam, '1'},         {Qt::Key_At, '2'},
        {Qt::Key_NumberSign, '3'},     {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},        {Qt::Key_AsciiCircum, '6'},
        {Qt::Key_Ampersand, '7'},      {Qt::Key_ParenLeft, '9'},
        {Qt::Key_ParenRight, '0'},
    };
    // Plus, minus, comma, period and slash reach this table from the main keys only, since the
    // keypad ones have returned above.
    for (const Pair& p : kKeys)
        if (p.qt == qtKey)
            return p.key;
    // Shift+8 on a US layout. Without Shift an asterisk comes from some other key and has no code
    // here; the keypad's asterisk has already returned Multiply.
    if (qtKey == Qt::Key_Asterisk && modifiers.testFlag(Qt::ShiftModifier))
        return static_cast<std::uint8_t>('8');
    return std::nullopt;
}

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true); // typed text never lands here: keys are read as a combination
    setContextMenuPolicy(Qt::NoContextMenu);
    setPlaceholderText(QStringLiteral("None"));
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// The one place that changes hotKey_. The signal goes out on every call, even when the value is
// the same, and no value empties the text so that the "None" placeholder shows.
void HotKeyEdit::setHotKey(const std::optional<core::HotKey>& hotKey)
{
    hotKey_ = hotKey;
    setText(hotKey ? QString::fromStdString(core::FormatHotKey(*hotKey)) : QString());
    emit hotKeyChanged();
}

bool HotKeyEdit::event(QEvent* event)
{
    // The combination wins over the window's shortcuts and mnemonics (Alt+S is a hotkey here,
    // not Save); Esc and plain Tab keep their meaning.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override tells Qt to send the key as a normal press instead of triggering
        // a shortcut; the combination itself is read later, in keyPressEvent. Esc is left out
        // whatever modifiers are held.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape && !Refused(ModifierBits(key->modifiers()))) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void HotKeyEdit::focusInEvent(QFocusEvent* event)
{
    // The base class may select the text when focus arrives by Tab, so the selection is dropped
    // after it has run.
    QLineEdit::focusInEvent(event);
    deselect(); // nothing here is typed over: a selection would only suggest it
}

void HotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const std::uint8_t modifiers = ModifierBits(event->modifiers());
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        event->ignore(); // the window closes on Esc
        return;
    }
    // Holds for the bare keys alone: Ctrl+Delete goes on below and becomes a combination.
    if (modifiers == 0 && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        setHotKey(std::nullopt);
        return;
    }
    // Accepted before the checks, so a refused key stops here and is not passed on to the parent
    // widget.
    event->accept();
    if (Refused(modifiers))
        return;
    // Needs the toolkit's own modifiers, because the keypad flag is missing from the core bits.
    // Ctrl+Shift+1, reported as an exclamation mark on a US layout, comes back as '1'.
    const auto code = HotKeyCodeOf(key, event->modifiers());
    if (!code || core::KeyName(*code).empty())
        return; // a modifier key still on its own, or a key the text form cannot name
    setHotKey(core::HotKey{modifiers, *code});
}

} // namespace tarnbox::ui
