// What the compose window puts in and marks in what is written: the signature's place in a new
// message, a reply and a forward; spelling with a dictionary of the test's own.
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FindChild.h"
#include "ui/compose/ComposeSettings.h"
#include "ui/compose/Spelling.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cstdlib>

using tarnbox::testing::Find;
using tarnbox::ui::Dictionary;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::ReplyTarget;
using tarnbox::ui::SpellChecker;
using tarnbox::ui::TfmSendMsg;
namespace fs = std::filesystem;

namespace {

// The ranges of a body's first block drawn with the spelling underline.
QList<std::pair<int, int>> Underlined(QPlainTextEdit* body, int block = 0)
{
    // Reads the formats laid over the block by its layout, which are separate from the document's
    // own character formats. Starts count from the beginning of the block. The block must exist,
    // as an invalid one has no layout.
    QList<std::pair<int, int>> out;
    for (const QTextLayout::FormatRange& r : body->document()->findBlockByNumber(block).layout()->formats())
        if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
            out << std::pair{r.start, r.length};
    return out;
}

} // namespace

// The tests run without a service, on windows with a default engine configuration. They share one
// settings file, one dictionary folder and the user's word list, so a word added in one test stays
// known in those after it.
class TestComposeWriting : public QObject
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> home;
    fs::path ini;

    // Writes the signature to the settings file the windows read, with the other options at their
    // defaults. Call it before building the window that should show it.
    void signature(const std::string& text)
    {
        tarnbox::core::Options options;
        options.Signature = text;
        tarnbox::core::IniFile file(ini);
        tarnbox::core::SaveOptions(file, options);
    }

private slots:
    void initTestCase()
    {
        home = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-writing");
        ::setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        ini = *home / "setting.ini";
        tarnbox::testing::WriteFileBytes(ini, "[Login]\nUsername=demo\n");
        tarnbox::ui::compose::UseSettingsFile(ini);
        // A dictionary of this test's own: five words, and a rule that makes plurals.
        const fs::path dicts = *home / "dicts";
        fs::create_directories(dicts);
        // The one suffix rule strips nothing (0), adds "s" and applies after any ending (.). TRY
        // lists the letters to try when making suggestions.
        tarnbox::testing::WriteFileBytes(dicts / "xx_TEST.aff", "SET UTF-8\nTRY esianrtolcdugmphbyfvkwz\n"
                                                                "SFX S Y 1\nSFX S 0 s .\n");
        // The first line is the number of words. Only words flagged /S take the plural: "worlds"
        // is known, "lunchs" is not. The last word needs the UTF-8 setting above to be read
        // properly.
        tarnbox::testing::WriteFileBytes(dicts / "xx_TEST.dic", "5\nhello/S\nworld/S\nlunch\nsoup\ngrüße\n");
        // Limits the search to this folder, so dictionaries installed on the machine do not affect
        // the results; the last test counts on finding just this one.
        Dictionary::setFolders({QString::fromStdString(dicts.string())});
    }

    void signatureGoesUnderANewMessageAndAboveAQuote_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("quote");
        QTest::addColumn<QString>("body");
        // Two line breaks leave room to write, then comes the usual "-- " separator with its
        // trailing space, the signature and a closing line break.
        QTest::newRow("new message") << QStringLiteral("Ann\nexample.org") << QString()
                                     << QStringLiteral("\n\n-- \nAnn\nexample.org\n");
        // An empty line parts the signature from the quote, and nothing is added after the quote.
        QTest::newRow("reply: above the quote")
            << QStringLiteral("Ann") << QStringLiteral("> hello") << QStringLiteral("\n\n-- \nAnn\n\n> hello");
        // The three line breaks at the end go and a single one is put back, as in the first row.
        QTest::newRow("trailing line breaks dropped")
            << QStringLiteral("Ann\n\n\n") << QString() << QStringLiteral("\n\n-- \nAnn\n");
        QTest::newRow("no signature, new message") << QString() << QString() << QString();
        // A signature of blanks counts as none, so no separator appears, but the room above the
        // quote stays.
        QTest::newRow("no signature, reply")
            << QStringLiteral("  ") << QStringLiteral("> hello") << QStringLiteral("\n\n> hello");
    }
    void signatureGoesUnderANewMessageAndAboveAQuote()
    {
        QFETCH(QString, stored);
        QFETCH(QString, quote);
        QFETCH(QString, body);
        // Checks the text building alone first, so a failure further down points to the settings
        // or the window.
        QCOMPARE(TfmSendMsg::WithSignature(stored, quote), body);

        // The window takes it from setting.ini, and a message holding only it is not the user's.
        signature(stored.toStdString());
        EngineBridge bridge{tarnbox::engine::EngineConfig{}};
        TfmSendMsg w(bridge);
        // A new window already holds the signature by itself. PrepareReply must rearrange the body
        // around the quote without putting the signature in twice.
        if (!quote.isEmpty()) {
            ReplyTarget target;
            target.to = QStringLiteral("ann@example.org");
            target.subject = QStringLiteral("Lunch");
            target.quote = quote;
            w.PrepareReply(target);
        }
        auto* memo = Find<QPlainTextEdit>(w, "Memo1");
        QCOMPARE(memo->toPlainText(), body);
        QCOMPARE(memo->textCursor().position(), 0); // the cursor waits above it
        QVERIFY(!w.touched());
    }

    void unknownWordsAreMarkedAndMendedFromTheMenu()
    {
        // Clears what the last row of the previous test left in the shared settings file.
        signature({});
        EngineBridge bridge{tarnbox::engine::EngineConfig{}};
        TfmSendMsg w(bridge);
        w.show();
        auto* spelling = w.findChild<SpellChecker*>();
        spelling->setLanguage(QStringLiteral("xx_TEST"));
        // The name is reported back only for a dictionary that was found; otherwise it is empty,
        // as the last test shows.
        QCOMPARE(spelling->language(), QStringLiteral("xx_TEST"));
        auto* memo = Find<QPlainTextEdit>(w, "Memo1");

        // Known words, a plural the rules make, an address and a number pass; "wrold" and "Tarnbox" do not.
        memo->setPlainText(QStringLiteral("hello wrold, worlds soup ann@example.org 42 Tarnbox grüße"));
        // Pairs of start and length: "wrold" starts at 6 after "hello ", and "Tarnbox" at 44 after
        // "42 ".
        QCOMPARE(Underlined(memo), (QList<std::pair<int, int>>{{6, 5}, {44, 7}}));
        const QString subject = QStringLiteral("Lunch wrold");
        // The same check on a plain string, as for a subject. "Lunch" passes although the
        // dictionary has it in lower case.
        QCOMPARE(spelling->misspelled(subject), (std::vector<std::pair<int, int>>{{6, 5}}));

        // Right click on "wrold": the suggestion mends it.
        QTextCursor at(memo->document());
        // Position 8 lies inside "wrold", which covers 6 to 10; its rectangle gives the point for
        // the click.
        at.setPosition(8);
        QMenu* menu = spelling->bodyMenu(memo->cursorRect(at).center());
        QAction* world = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("world"))
                world = a;
        QVERIFY(world != nullptr);
        world->trigger();
        // The menu belongs to the caller. It goes only after the trigger, because the action was
        // taken from it.
        delete menu;
        QVERIFY(memo->toPlainText().startsWith(QStringLiteral("hello world,")));
        // Both spellings have five letters, so "Tarnbox" still starts at 44.
        QCOMPARE(Underlined(memo), (QList<std::pair<int, int>>{{44, 7}}));

        // "Add to dictionary" keeps the word in the user's list: this window and the next know it.
        at.setPosition(46);
        // Position 46 falls inside "Tarnbox", which covers 44 to 50.
        menu = spelling->bodyMenu(memo->cursorRect(at).center());
        QAction* add = menu->findChild<QAction*>(QStringLiteral("actAddToDictionary"));
        QVERIFY(add != nullptr);
        add->trigger();
        delete menu;
        // The mark must go without any edit to the text, so adding a word has to bring about a new
        // check.
        QVERIFY(Underlined(memo).isEmpty());
        // One word to a line, and nothing but the added word: the mended "world" is not stored.
        QCOMPARE(tarnbox::testing::ReadFileBytes(Dictionary::wordsFile()), std::string("Tarnbox\n"));
        // Follows from XDG_DATA_HOME as set in initTestCase.
        QCOMPARE(Dictionary::wordsFile(), *home / "data" / "tarnbox" / "words");
        TfmSendMsg next(bridge);
        next.findChild<SpellChecker*>()->setLanguage(QStringLiteral("xx_TEST"));
        // One word is left, "wrold"; "Tarnbox" is now known here too.
        QVERIFY(next.findChild<SpellChecker*>()->misspelled(QStringLiteral("Tarnbox wrold")).size() == 1);
    }

    void withoutADictionaryNothingIsMarked()
    {
        EngineBridge bridge{tarnbox::engine::EngineConfig{}};
        TfmSendMsg w(bridge);
        auto* spelling = w.findChild<SpellChecker*>();
        // An unknown name, an empty one, and one with a path in it, which must not be followed out
        // of the dictionary folder.
        for (const QString& language : {QStringLiteral("zz_NONE"), QString(), QStringLiteral("../xx_TEST")}) {
            spelling->setLanguage(language);
            QVERIFY(spelling->language().isEmpty());
            auto* memo = Find<QPlainTextEdit>(w, "Memo1");
            memo->setPlainText(QStringLiteral("wrold qqqq"));
            QVERIFY(Underlined(memo).isEmpty());
            // Without a dictionary no word counts as wrong, instead of every word.
            QVERIFY(spelling->misspelled(QStringLiteral("wrold")).empty());
            delete spelling->bodyMenu({1, 1}); // the standard menu only, no failure
        }
        // The three failed choices have not changed the list of languages on offer.
        QCOMPARE(Dictionary::languages(), QStringList{QStringLiteral("xx_TEST")});
    }
};

QTEST_MAIN(TestComposeWriting)
#include "test_compose_writing.moc"
