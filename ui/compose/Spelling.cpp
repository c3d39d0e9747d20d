/*
 * Checks the spelling of a mail's body and subject line and offers corrections in their context
 * menus. One shared pattern splits text into words, and the dictionary is asked about those that
 * are not part of an address, a link or a name with digits. A syntax highlighter paints the
 * results in the body, while the subject, which has no highlighter, gets them through an
 * input-method event. Choosing a language swaps the dictionary and marks both places again. The
 * user's own words are read from their file when a dictionary loads and once more whenever a word
 * is added.
 */
#include "Spelling.h"

#include <hunspell.hxx>

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSyntaxHighlighter>
#include <QTextBlock>

#include <cstdlib>

namespace tarnbox::ui {

namespace {

namespace fs = std::filesystem;

QStringList& Folders()
{
    // Empty means that nobody has set folders, and Dictionary::folders() then answers with the
    // system's.
    static QStringList folders; // GUI thread only
    return folders;
}

// Words: letters with apostrophes inside ("don't"); digits and addresses are left alone.
const QRegularExpression& WordPattern()
{
    // An apostrophe, straight or curly, counts only between letters: "don't" is one word, while
    // the quotes around 'word' stay outside the match. Built once, as every check and every right
    // click uses it.
    static const QRegularExpression pattern(QStringLiteral("\\p{L}+(?:['\u2019]\\p{L}+)*"));
    return pattern;
}

QTextCharFormat Marked()
{
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    format.setUnderlineColor(Qt::red);
    return format;
}

// Reads the list afresh on each call. A missing or unreadable file gives an empty list, and blank
// lines, such as the piece after the last newline, are skipped.
QStringList UserWords()
{
    QFile file(QString::fromStdString(Dictionary::wordsFile().string()));
    QStringList words;
    if (!file.open(QIODevice::ReadOnly))
        return words;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const QString word = QString::fromUtf8(line).trimmed(); !word.isEmpty())
            words << word;
    return words;
}

// Paints the body. Qt calls highlightBlock for each block whose text changes, and rehighlight()
// runs it over the whole document. The offsets from misspelled() count from the start of the text
// passed in, which is what setFormat expects for a block.
class Highlighter final : public QSyntaxHighlighter
{
public:
    Highlighter(QTextDocument* document, const SpellChecker& checker) : QSyntaxHighlighter(document), checker_(checker)
    {}

protected:
    void highlightBlock(const QString& text) override
    {
        const QTextCharFormat marked = Marked();
        for (const auto& [start, length] : checker_.misspelled(text))
            setFormat(start, length, marked);
    }

private:
    // Borrowed, not owned: it is read on every pass, so a newly chosen dictionary takes effect
    // without touching the highlighter.
    const SpellChecker& checker_;
};

// The word of a text at a position, with its start; empty when there is none.
std::pair<QString, int> WordAt(const QString& text, int position)
{
    auto it = WordPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // The end is included so that a click just behind the last letter still finds the word: in
        // "a cat", position 5 gives "cat" with start 2.
        if (position >= match.capturedStart() && position <= match.capturedEnd())
            return {match.captured(), static_cast<int>(match.capturedStart())};
    }
    return {};
}

} // namespace

void Dictionary::setFolders(QStringList folders)
{
    Folders() = std::move(folders);
}

QStringList Dictionary::folders()
{
    if (!Folders().isEmpty())
        return Folders();
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
            QStringLiteral("/usr/share/myspell/dicts")};
}

QStringList Dictionary::languages()
{
    QStringList found;
    for (const QString& folder : folders())
        for (const QString& aff : QDir(folder).entryList({QStringLiteral("*.aff")}, QDir::Files | QDir::Readable)) {
            // Cuts off ".aff": "en_US.aff" becomes "en_US". The name counts only if the .dic file
            // lies in the same folder, and a language found in several folders is listed once.
            const QString name = aff.chopped(4);
            if (QFile::exists(QDir(folder).filePath(name + QStringLiteral(".dic"))) && !found.contains(name))
                found << name;
        }
    found.sort();
    return found;
}

// Tries the exact locale first, then the language without its country. With only "de_AT" and
// "de_DE" installed, "de_CH" is cut to "de" and gets "de_AT", the first match in the sorted list.
QString Dictionary::localeLanguage()
{
    const QStringList known = languages();
    QString name = QLocale::system().name(); // "en_US"
    if (name == QStringLiteral("C") || name == QStringLiteral("POSIX"))
        name = QStringLiteral("en_US"); // the C locale's texts are English
    if (known.contains(name))
        return name;
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    for (const QString& k : known)
        if (k == language || k.startsWith(language + QLatin1Char('_')))
            return k;
    return {};
}

fs::path Dictionary::wordsFile()
{
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead. With neither usable the path
    // is empty, which addWord() reports as a failure.
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = fs::path(home) / ".local" / "share";
    else
        return {};
    return base / "tarnbox" / "words";
}

Dictionary::Dictionary(const QString& language) : language_(language)
{
    // The name becomes part of a file path, so one holding a slash is refused rather than allowed
    // to point outside the folders. The object then stays unloaded.
    if (language.isEmpty() || language.contains(QLatin1Char('/')))
        return;
    // The first folder holding both files wins; an .aff in one folder is not paired with a .dic
    // from another.
    for (const QString& folder : folders()) {
        const QString aff = QDir(folder).filePath(language + QStringLiteral(".aff"));
        const QString dic = QDir(folder).filePath(language + QStringLiteral(".dic"));
        if (QFile::exists(aff) && QFile::exists(dic)) {
            hunspell_ =
                std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
            break;
        }
    }
    if (!hunspell_)
        return;
    // These words go into Hunspell's run-time dictionary only, so they have to be added again each
    // time a dictionary is built.
    for (const QString& word : UserWords())
        hunspell_->add(word.toStdString());
}

// Defined here because the header only forward-declares Hunspell, and unique_ptr needs the
// complete type to delete it.
Dictionary::~Dictionary() = default;

bool Dictionary::knows(const QString& word) const
{
    // The system's dictionaries are UTF-8; a word another encoding cannot hold is left alone.
    return !hunspell_ || hunspell_->spell(word.toStdString());
}

// Keeps Hunspell's own order and cuts the list after `most` entries; without a dictionary the list
// is empty.
QStringList Dictionary::suggestions(const QString& word, int most) const
{
    QStringList out;
    if (!hunspell_)
        return out;
    for (const std::string& s : hunspell_->suggest(word.toStdString())) {
        if (out.size() >= most)
            break;
        out << QString::fromStdString(s);
    }
    return out;
}

bool Dictionary::addWord(const QString& word)
{
    // Added in memory before the disk is touched, so the word is known even when one of the steps
    // below fails.
    if (hunspell_)
        hunspell_->add(word.toStdString());
    const fs::path file = wordsFile();
    if (file.empty())
        return false;
    std::error_code ec;
    // The error is not looked at here: if the folder is missing, opening the file below fails and
    // the method returns false.
    fs::create_directories(file.parent_path(), ec);
    // Read again rather than remembered, so words written since this dictionary was loaded are
    // kept. A word already listed counts as success and writes nothing.
    QStringList words = UserWords();
    if (words.contains(word))
        return true;
    words << word;
    QSaveFile out(QString::fromStdString(file.string())); // replaced whole: never half a list
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(words.join(QLatin1Char('\n')).toUtf8() + '\n');
    // Only commit() puts the new list in the old one's place; if it fails, the old file remains.
    return out.commit();
}

SpellChecker::SpellChecker(QPlainTextEdit* body, QLineEdit* subject, QObject* parent)
    : QObject(parent), body_(body), subject_(subject)
{
    // The document owns the highlighter. There is no dictionary yet, so nothing is marked until
    // setLanguage() is called.
    highlighter_ = new Highlighter(body->document(), *this);
    connect(subject, &QLineEdit::textChanged, this, &SpellChecker::markSubject);
    body->setContextMenuPolicy(Qt::CustomContextMenu);
    // A menu is built for each click, as its suggestions depend on the word under the mouse, and
    // it deletes itself when closed. The position is relative to the viewport, hence the mapping
    // through it.
    connect(body, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = bodyMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(body_->viewport()->mapToGlobal(at));
    });
    subject->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(subject, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = subjectMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(subject_->mapToGlobal(at));
    });
}

SpellChecker::~SpellChecker() = default;

void SpellChecker::setLanguage(const QString& language)
{
    dictionary_ = language.isEmpty() ? nullptr : std::make_unique<Dictionary>(language);
    // A dictionary that did not load is dropped, so language() answers empty and the language menu
    // ticks the entry for no check.
    if (dictionary_ && !dictionary_->loaded())
        dictionary_.reset();
    // Needed without a dictionary too: it removes the marks the previous one left.
    recheck();
}

QString SpellChecker::language() const
{
    return dictionary_ ? dictionary_->language() : QString();
}

std::vector<std::pair<int, int>> SpellChecker::misspelled(const QString& text) const
{
    std::vector<std::pair<int, int>> out;
    if (!dictionary_)
        return out;
    auto it = WordPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // Part of an address, a link or a name with digits ("ann@example.org", "www.x.org", "mp3"):
        // not a word to check.
        qsizetype from = match.capturedStart(), to = match.capturedEnd();
        while (from > 0 && !text[from - 1].isSpace())
            --from;
        while (to < text.size() && !text[to].isSpace())
            ++to;
        const QStringView run = QStringView(text).mid(from, to - from);
        // The address and link tests look at the whole run, the digit tests only at the characters
        // touching the word: in "mp3" the match "mp" ends right before the "3".
        if (run.contains(QLatin1Char('@')) || run.contains(QLatin1String("://")) ||
            run.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ||
            (match.capturedStart() > 0 && text[match.capturedStart() - 1].isDigit()) ||
            (match.capturedEnd() < text.size() && text[match.capturedEnd()].isDigit()))
            continue;
        if (!dictionary_->knows(match.captured()))
            out.emplace_back(static_cast<int>(match.capturedStart()), static_cast<int>(match.capturedLength()));
    }
    return out;
}

void SpellChecker::recheck()
{
    highlighter_->rehighlight();
    markSubject();
}

void SpellChecker::markSubject()
{
    // A line edit draws the formats of an input-method event over its text.
    QList<QInputMethodEvent::Attribute> attributes;
    // The event's format positions count from the cursor, so the cursor is subtracted: with the
    // cursor at 5, a word starting at 0 is passed as -5.
    const int cursor = subject_->cursorPosition();
    const QTextCharFormat marked = Marked();
    for (const auto& [start, length] : misspelled(subject_->text()))
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, start - cursor, length, marked);
    // Neither preedit nor commit text is given, so the subject itself stays as it is. With no
    // misspelled words the attribute list is empty, which wipes earlier marks.
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(subject_, &event);
}

// Adds nothing for a known word or for a click beside a word, so the menu then holds just the
// standard entries. The handlers keep copies of `word` and `replace`, as they run after this
// method has returned.
void SpellChecker::addSuggestions(QMenu* menu, const QString& word, const std::function<void(const QString&)>& replace)
{
    if (!dictionary_ || word.isEmpty() || dictionary_->knows(word))
        return;
    const QStringList offers = dictionary_->suggestions(word);
    if (offers.isEmpty())
        menu->addAction(QStringLiteral("(no suggestions)"))->setEnabled(false);
    for (const QString& offer : offers)
        connect(menu->addAction(offer), &QAction::triggered, this, [replace, offer] { replace(offer); });
    QAction* add = menu->addAction(QStringLiteral("Add to dictionary"));
    add->setObjectName(QStringLiteral("actAddToDictionary"));
    connect(add, &QAction::triggered, this, [this, word] {
        dictionary_->addWord(word);
        // Marks everything again, since the same word may stand in other places of the body or in
        // the subject.
        recheck();
    });
    menu->addSeparator();
}

void SpellChecker::fillLanguageMenu(QMenu* languages)
{
    // The group is exclusive by default, so ticking one language unticks the other.
    auto* group = new QActionGroup(languages);
    const auto choose = [this](const QString& language) {
        setLanguage(language);
        emit languageChosen(language);
    };
    QAction* none = languages->addAction(QStringLiteral("&No spelling check"));
    none->setCheckable(true);
    group->addAction(none);
    connect(none, &QAction::triggered, this, [choose] { choose({}); });
    // Rebuilt at each opening, so newly installed dictionaries appear. The ticks set here choose
    // nothing, because setChecked() does not emit triggered().
    connect(languages, &QMenu::aboutToShow, this, [this, languages, group, none, choose] {
        // The dictionaries there are now, the one in use ticked.
        for (QAction* a : group->actions())
            if (a != none)
                delete a;
        for (const QString& language : Dictionary::languages()) {
            QAction* a = languages->addAction(language);
            a->setCheckable(true);
            a->setChecked(language == this->language());
            group->addAction(a);
            connect(a, &QAction::triggered, this, [choose, language] { choose(language); });
        }
        none->setChecked(this->language().isEmpty());
    });
}

QMenu* SpellChecker::bodyMenu(const QPoint& at)
{
    auto* menu = new QMenu(body_);
    QTextCursor cursor = body_->cursorForPosition(at);
    const QTextBlock block = cursor.block();
    const auto [word, start] = WordAt(block.text(), cursor.positionInBlock());
    // Keeps the block and the offset inside it, and asks for the block's position only when a
    // suggestion is chosen. Selecting the word and inserting over it makes the replacement one
    // edit of the document.
    addSuggestions(menu, word, [this, block, start = start, length = word.size()](const QString& offer) {
        QTextCursor c(block);
        c.setPosition(block.position() + start);
        c.setPosition(block.position() + start + static_cast<int>(length), QTextCursor::KeepAnchor);
        c.insertText(offer);
    });
    QMenu* standard = body_->createStandardContextMenu(at);
    // The standard menu owns its actions, so they are given to the new menu before the old one is
    // deleted; otherwise they would vanish with it.
    for (QAction* action : standard->actions()) {
        action->setParent(menu);
        menu->addAction(action);
    }
    standard->deleteLater();
    return menu;
}

QMenu* SpellChecker::subjectMenu(const QPoint& at)
{
    auto* menu = new QMenu(subject_);
    const auto [word, start] = WordAt(subject_->text(), subject_->cursorPositionAt(at));
    // Replaces by offset, so only the clicked occurrence changes. setText() raises textChanged,
    // which marks the new subject.
    addSuggestions(menu, word, [this, start = start, length = word.size()](const QString& offer) {
        QString text = subject_->text();
        text.replace(start, length, offer);
        subject_->setText(text);
    });
    QMenu* standard = subject_->createStandardContextMenu();
    for (QAction* action : standard->actions()) {
        action->setParent(menu);
        menu->addAction(action);
    }
    standard->deleteLater();
    return menu;
}

} // namespace tarnbox::ui
