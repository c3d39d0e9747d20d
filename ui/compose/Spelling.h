#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class Hunspell;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSyntaxHighlighter;

namespace tarnbox::ui {

// Spelling through Hunspell and the system's dictionaries, with the user's own words (one a line in
// $XDG_DATA_HOME/tarnbox/words). Without a dictionary for the language it knows every word:
// nothing is underlined and nothing fails.
class Dictionary
{
public:
    // The folders searched for NAME.aff and NAME.dic; the system's unless set (tests set their own).
    static void setFolders(QStringList folders);
    static QStringList folders();
    // The languages there are dictionaries for ("en_US", ...), sorted.
    static QStringList languages();
    // The locale's language when there is a dictionary for it (or for its language alone), else none.
    static QString localeLanguage();
    // The user's word list.
    static std::filesystem::path wordsFile();

    explicit Dictionary(const QString& language);
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    bool loaded() const { return hunspell_ != nullptr; }
    const QString& language() const { return language_; }
    bool knows(const QString& word) const;
    QStringList suggestions(const QString& word, int most = 6) const;
    // Adds the word to the user's list (kept on disk, replaced whole) and to this dictionary.
    // False when the list cannot be written: the word is then known until the program ends.
    bool addWord(const QString& word);

private:
    QString language_;
    std::unique_ptr<Hunspell> hunspell_;
};

// Marks the words the dictionary does not know in a body (red wavy underline) and a subject line,
// as they are typed, and offers suggestions and "Add to dictionary" on a right click there.
class SpellChecker : public QObject
{
    Q_OBJECT
public:
    SpellChecker(QPlainTextEdit* body, QLineEdit* subject, QObject* parent);
    ~SpellChecker() override;

    // An empty language: no spelling check.
    void setLanguage(const QString& language);
    QString language() const;
    const Dictionary* dictionary() const { return dictionary_.get(); }
    // The words of a text that the dictionary does not know: their start and length.
    std::vector<std::pair<int, int>> misspelled(const QString& text) const;

    // The menu shown on a right click at a place of the body or subject (the caller shows it).
    QMenu* bodyMenu(const QPoint& at);
    QMenu* subjectMenu(const QPoint& at);
    // Fills `languages` with "No spelling check" and the dictionaries there are when it opens, the
    // one in use ticked; choosing one sets it and says so (languageChosen).
    void fillLanguageMenu(QMenu* languages);

signals:
    void languageChosen(const QString& language); // empty: no spelling check

private:
    void recheck();
    void markSubject();
    void addSuggestions(QMenu* menu, const QString& word, const std::function<void(const QString&)>& replace);

    QPlainTextEdit* body_;
    QLineEdit* subject_;
    std::unique_ptr<Dictionary> dictionary_;
    QSyntaxHighlighter* highlighter_ = nullptr;
};

} // namespace tarnbox::ui
