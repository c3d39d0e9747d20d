// The thread list and conversation list models, the entity decoding of their cells, and the icons.
#include "ui/common/Icons.h"
#include "ui/main/HtmlEntities.h"
#include "ui/main/MessageListModel.h"
#include "ui/main/ThreadListModel.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QFont>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <array>
#include <cstdlib>
#include <numeric>

using tarnbox::protocol::MessageRow;
using tarnbox::protocol::ThreadRow;
using tarnbox::ui::MessageListModel;
using tarnbox::ui::ThreadListModel;

namespace {

ThreadRow threadRow(std::string id, bool unread = false, bool starred = false, bool attachments = false)
{
    ThreadRow row;
    row.From = u"Ann &amp; Bob";
    row.Subject = "Lunch &lt;today&gt;";
    row.Snippet = "caf\xc3\xa9 at noon&hellip;";
    row.ThreadId = std::move(id);
    row.Date = "Mar&nbsp;3";
    row.Filled = true;
    row.Unread = unread;
    row.Starred = starred;
    row.HasAttachments = attachments;
    return row;
}

std::vector<ThreadRow> threadBatch(int first, int count)
{
    std::vector<ThreadRow> rows;
    for (int i = first; i < first + count; ++i)
        rows.push_back(threadRow("t" + std::to_string(i), i % 2 == 0, i % 3 == 0, i % 5 == 0));
    return rows;
}

MessageRow messageRow(bool unread = false, bool starred = false, bool attachments = false)
{
    MessageRow row;
    row.Sender = u"Ann &lt;ann@example.org&gt;";
    row.Receiver = u"me";
    row.Subject = "Re: Lunch &amp; more";
    row.Snippet = "See you &#x1F600;";
    row.MessageId = "m1";
    row.Date = "10:02&nbsp;am";
    row.Filled = true;
    row.Unread = unread;
    row.Starred = starred;
    row.HasAttachments = attachments;
    return row;
}

QStringList cellTexts(const QAbstractItemModel& model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.index(row, column).data().toString();
    return texts;
}

QStringList headerTexts(const QAbstractItemModel& model)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.headerData(column, Qt::Horizontal).toString();
    return texts;
}

} // namespace

class TestModels : public QObject
{
    Q_OBJECT

private slots:
    void decodeEntities_data();
    void decodeEntities();
    void threadCells();
    void messageCells();
    void flagsAndBold_data();
    void flagsAndBold();
    void pictureColumnsSpeakWords();
    void batchesAndRowOf();
    void rowChangesRepaintTheWholeRow();
    void modelsStayConsistent();
    void refreshInPlace_data();
    void refreshInPlace();
    void icons();
    void trayLook_data();
    void trayLook();
};

void TestModels::decodeEntities_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("no reference") << QStringLiteral("plain & simple") << QStringLiteral("plain & simple");
    QTest::newRow("markup names") << QStringLiteral("&lt;b&gt; &amp; &quot;x&quot; &apos;y&apos;")
                                  << QStringLiteral("<b> & \"x\" 'y'");
    QTest::newRow("Latin-1 and symbols") << QStringLiteral("&eacute;&copy;&nbsp;&raquo;&laquo;&hellip;&mdash;&ndash;")
                                         << QString::fromUtf8("\xc3\xa9\xc2\xa9\xc2\xa0\xc2\xbb\xc2\xab\xe2\x80\xa6"
                                                              "\xe2\x80\x94\xe2\x80\x93");
    QTest::newRow("first, last and longest names")
        << QStringLiteral("&AElig;&zwnj;&thetasym;") << QString::fromUtf8("\xc3\x86\xe2\x80\x8c\xcf\x91");
    QTest::newRow("names are case-sensitive")
        << QStringLiteral("&Eacute;&eacute;&AMP;") << QString::fromUtf8("\xc3\x89\xc3\xa9&AMP;");
    QTest::newRow("decimal") << QStringLiteral("caf&#233;") << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("hex above U+FFFF is a surrogate pair")
        << QStringLiteral("&#x1F600;&#X1f600;") << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
    QTest::newRow("one pass") << QStringLiteral("&amp;lt; &amp;amp;") << QStringLiteral("&lt; &amp;");
    QTest::newRow("unknown name") << QStringLiteral("&foo; &;") << QStringLiteral("&foo; &;");
    QTest::newRow("unterminated") << QStringLiteral("&amp &#65 &#x41 x&amp") << QStringLiteral("&amp &#65 &#x41 x&amp");
    QTest::newRow("no digits") << QStringLiteral("&#; &#x; &#xg;") << QStringLiteral("&#; &#x; &#xg;");
    QTest::newRow("a bare & before a reference") << QStringLiteral("&&amp;") << QStringLiteral("&&");
    QTest::newRow("zero") << QStringLiteral("&#0;") << QStringLiteral("\uFFFD");
    QTest::newRow("surrogate") << QStringLiteral("&#xD800;&#57343;") << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("beyond U+10FFFF") << QStringLiteral("&#x110000;&#99999999999999999999;")
                                     << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("highest code point") << QStringLiteral("&#x10FFFF;") << QString::fromUtf8("\xf4\x8f\xbf\xbf");
}

void TestModels::decodeEntities()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QCOMPARE(tarnbox::ui::DecodeEntities(typed), shown);
}

void TestModels::threadCells()
{
    ThreadListModel model;
    model.appendRows({threadRow("1a2b3c&amp;")});

    QCOMPARE(headerTexts(model),
             (QStringList{QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("From"),
                          QStringLiteral("Subject"), QStringLiteral("Snipper"), QStringLiteral("Date"),
                          QStringLiteral("ID")}));
    // The id is shown as it stands; the other texts are decoded.
    QCOMPARE(cellTexts(model, 0), (QStringList{QStringLiteral("Node"), QStringLiteral("Node"), QStringLiteral("Node"),
                                               QStringLiteral("Ann & Bob"), QStringLiteral("Lunch <today>"),
                                               QString::fromUtf8("caf\xc3\xa9 at noon\xe2\x80\xa6"),
                                               QString::fromUtf8("Mar\xc2\xa0"
                                                                 "3"),
                                               QStringLiteral("1a2b3c&amp;")}));
}

void TestModels::messageCells()
{
    MessageListModel model;
    model.appendRows({messageRow()});

    QCOMPARE(headerTexts(model),
             (QStringList{QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("Sender"),
                          QStringLiteral("Receiver"), QStringLiteral("Subject"), QStringLiteral("Snipper"),
                          QStringLiteral("Date")}));
    QCOMPARE(cellTexts(model, 0),
             (QStringList{QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "),
                          QStringLiteral("Ann <ann@example.org>"), QStringLiteral("me"),
                          QStringLiteral("Re: Lunch & more"), QString::fromUtf8("See you \xf0\x9f\x98\x80"),
                          QString::fromUtf8("10:02\xc2\xa0"
                                            "am")}));
}

void TestModels::flagsAndBold_data()
{
    QTest::addColumn<bool>("filled");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("starred");
    QTest::addColumn<bool>("attachments");

    QTest::newRow("plain") << true << false << false << false;
    QTest::newRow("unread") << true << true << false << false;
    QTest::newRow("unread but not filled") << false << true << false << false;
    QTest::newRow("starred") << true << false << true << false;
    QTest::newRow("attachments") << true << false << false << true;
    QTest::newRow("everything") << true << true << true << true;
}

// The same rules in both lists: bold across the row only when filled and unread, the star in column 0,
// the paper clip in column 1, no picture anywhere else.
void TestModels::flagsAndBold()
{
    QFETCH(bool, filled);
    QFETCH(bool, unread);
    QFETCH(bool, starred);
    QFETCH(bool, attachments);

    ThreadRow thread = threadRow("t", unread, starred, attachments);
    thread.Filled = filled;
    ThreadListModel threads;
    threads.appendRows({thread});
    MessageRow message = messageRow(unread, starred, attachments);
    message.Filled = filled;
    MessageListModel messages;
    messages.appendRows({message});

    const std::array<const QAbstractItemModel*, 2> models = {&threads, &messages};
    for (const QAbstractItemModel* model : models) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(0, column);
            QCOMPARE(cell.data(Qt::FontRole).value<QFont>().bold(), filled && unread);
            const bool picture = (column == 0 && starred) || (column == 1 && attachments);
            QCOMPARE(!cell.data(Qt::DecorationRole).value<QIcon>().isNull(), picture);
        }
    }
}

// A screen reader reads the picture columns as words, never as the "Node" placeholder.
void TestModels::pictureColumnsSpeakWords()
{
    ThreadListModel model;
    model.appendRows({threadRow("a", false, true, true), threadRow("b")});
    QTableView view;
    view.setModel(&model);
    view.resize(600, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(table && table->tableInterface());
    const auto spoken = [&](int row, int column) {
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, column);
        return cell ? cell->text(QAccessible::Name) : QStringLiteral("<no cell>");
    };
    QCOMPARE(spoken(0, 0), QStringLiteral("Starred"));
    QCOMPARE(spoken(0, 1), QStringLiteral("Has attachments"));
    QCOMPARE(spoken(1, 0), QStringLiteral("Not starred"));
    QCOMPARE(spoken(1, 1), QStringLiteral("No attachments"));
    QCOMPARE(spoken(1, 2).trimmed(), QString());
    QCOMPARE(spoken(0, 3), QStringLiteral("Ann & Bob"));
    QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Starred"));
    QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), QString());
}

void TestModels::batchesAndRowOf()
{
    ThreadListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.appendRows(threadBatch(0, 3));
    model.appendRows({});
    model.appendRows(threadBatch(3, 4));
    model.appendRows({threadRow("t1")}); // a thread id seen twice: rowOf finds the first

    QCOMPARE(inserted.size(), 3);
    QCOMPARE(inserted[0].mid(1), (QList<QVariant>{0, 2}));
    QCOMPARE(inserted[1].mid(1), (QList<QVariant>{3, 6}));
    QCOMPARE(inserted[2].mid(1), (QList<QVariant>{7, 7}));
    QCOMPARE(model.rowCount(), 8);
    QCOMPARE(model.rowAt(4)->ThreadId, std::string("t4"));
    QVERIFY(!model.rowAt(8) && !model.rowAt(-1));
    QCOMPARE(model.rowOf("t1"), 1);

    model.removeRowAt(1); // the first "t1"
    model.removeRowAt(0);
    model.removeRowAt(model.rowCount() - 2);
    model.removeRowAt(99);
    const std::vector<std::pair<std::string, int>> expected = {{"t0", -1}, {"t1", 4}, {"t2", 0},  {"t3", 1},
                                                               {"t4", 2},  {"t5", 3}, {"t6", -1}, {"", -1}};
    for (const auto& [id, row] : expected)
        QVERIFY2(model.rowOf(id) == row, id.c_str());

    model.clear();
    QCOMPARE(model.rowOf("t2"), -1);
    model.appendRows({threadRow("t2")});
    QCOMPARE(model.rowOf("t2"), 0);

    // A view asking with no index (Ctrl+C in a list with no current row) gets nothing, quietly.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

void TestModels::rowChangesRepaintTheWholeRow()
{
    ThreadListModel model;
    model.appendRows(threadBatch(0, 3));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setUnread(1, true);
    QVERIFY(model.index(1, 4).data(Qt::FontRole).value<QFont>().bold());
    model.setUnread(1, false);
    QVERIFY(!model.index(1, 4).data(Qt::FontRole).value<QFont>().bold());
    model.setStarred(2, true);
    QVERIFY(!model.index(2, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    model.setStarred(5, true);

    QCOMPARE(changed.size(), 3);
    for (const QList<QVariant>& signal : changed) {
        const auto topLeft = signal[0].value<QModelIndex>();
        const auto bottomRight = signal[1].value<QModelIndex>();
        QCOMPARE(topLeft.column(), 0);
        QCOMPARE(bottomRight.column(), ThreadListModel::kColumnCount - 1);
        QCOMPARE(topLeft.row(), bottomRight.row());
    }
}

void TestModels::modelsStayConsistent()
{
    ThreadListModel threads;
    QAbstractItemModelTester threadTester(&threads);
    threads.appendRows(threadBatch(0, 100));
    threads.appendRows(threadBatch(100, 1));
    threads.setUnread(3, true);
    threads.setStarred(4, false);
    threads.removeRowAt(0);
    threads.removeRowAt(50);
    threads.removeRowAt(threads.rowCount() - 1);
    threads.clear();
    threads.appendRows(threadBatch(0, 2));

    MessageListModel messages;
    QAbstractItemModelTester messageTester(&messages);
    messages.appendRows({messageRow(), messageRow(true)});
    messages.appendRows({messageRow(false, true, true)});
    QCOMPARE(messages.rowCount(), 3);
    QVERIFY(messages.rowAt(2)->Starred && !messages.rowAt(3));
    messages.clear();
    messages.appendRows({messageRow()});
}

// Rows from a text: one letter a thread id, "'" after it a changed row ("c'" is c with news).
static std::vector<ThreadRow> RowsOf(const QString& text)
{
    std::vector<ThreadRow> rows;
    for (const QString& item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ThreadRow row = threadRow(item.left(1).toStdString());
        if (item.endsWith(QLatin1Char('\'')))
            row.Snippet = "news";
        rows.push_back(row);
    }
    return rows;
}

void TestModels::refreshInPlace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::newRow("new on top") << "a b c d"
                                << "n a b c d" << false << "n";
    QTest::newRow("pushed off the page") << "a b c d"
                                         << "n m a b" << true << "n m";
    QTest::newRow("moved up with news") << "a b c d"
                                        << "c' a b d" << false << "";
    QTest::newRow("gone from the middle") << "a b c d"
                                          << "a c d" << true << "";
    QTest::newRow("news at the end") << "a b c d"
                                     << "a b c d'" << false << "";
    QTest::newRow("nothing new") << "a b c d"
                                 << "a b c d" << false << "";
    QTest::newRow("held twice, listed once") << "a b a c"
                                             << "b a c" << true << "";
    QTest::newRow("all new") << "a b"
                             << "x y" << true << "x y";
}

// A fresh listing applied in place leaves exactly its rows, in its order, and rows in both stay
// the same rows (their persistent indexes follow them).
void TestModels::refreshInPlace()
{
    QFETCH(QString, before);
    QFETCH(QString, fresh);
    QFETCH(bool, removed);
    QFETCH(QString, inserted);
    ThreadListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.appendRows(RowsOf(before));
    std::vector<QPersistentModelIndex> kept;
    for (int r = 0; r < model.rowCount(); ++r)
        kept.emplace_back(model.index(r, 0));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    const auto done = model.refreshRows(RowsOf(fresh));
    const std::vector<ThreadRow> want = RowsOf(fresh);
    QCOMPARE(model.rowCount(), static_cast<int>(want.size()));
    for (int r = 0; r < model.rowCount(); ++r)
        QVERIFY2(*model.rowAt(r) == want[static_cast<std::size_t>(r)], qPrintable(QString::number(r)));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(done.removed, removed);
    QCOMPARE(QString::fromStdString(std::accumulate(
                 done.inserted.begin(), done.inserted.end(), std::string(),
                 [](std::string all, const std::string& id) { return all.empty() ? id : all + " " + id; })),
             inserted);
    for (const QPersistentModelIndex& index : kept)
        if (index.isValid())
            QVERIFY(model.rowOf(model.rowAt(index.row())->ThreadId) >= 0);
}

void TestModels::icons()
{
    using tarnbox::ui::MenuImage;
    const QList<QIcon> all = {tarnbox::ui::StarIcon(),
                              tarnbox::ui::ClipIcon(),
                              tarnbox::ui::TrayIcon(true),
                              tarnbox::ui::TrayIcon(false),
                              tarnbox::ui::TrayIcon(tarnbox::ui::TrayState::NewMail),
                              tarnbox::ui::MenuIcon(MenuImage::Connect),
                              tarnbox::ui::MenuIcon(MenuImage::Disconnect),
                              tarnbox::ui::MenuIcon(MenuImage::GetNewMessage),
                              tarnbox::ui::MenuIcon(MenuImage::NewMail),
                              tarnbox::ui::MenuIcon(MenuImage::Exit),
                              tarnbox::ui::MenuIcon(MenuImage::About)};
    for (const QIcon& icon : all)
        QVERIFY(!icon.pixmap(16, 16).isNull());
    // The tray's three states must differ at a glance.
    using tarnbox::ui::TrayState;
    const auto tray = [](TrayState state) { return tarnbox::ui::TrayIcon(state).pixmap(16, 16).toImage(); };
    QVERIFY(tray(TrayState::Connected) != tray(TrayState::NotConnected));
    QVERIFY(tray(TrayState::NewMail) != tray(TrayState::Connected));
    QVERIFY(tray(TrayState::NewMail) != tray(TrayState::NotConnected));
    QCOMPARE(tarnbox::ui::TrayIcon(true).pixmap(16, 16).toImage(), tray(TrayState::Connected));
}

// The tray's pictures as they were drawn before they came from the package's SVG files: a blue
// envelope, the same with an orange badge, a grey one with a red cross.
void TestModels::trayLook_data()
{
    using tarnbox::ui::TrayState;
    QTest::addColumn<TrayState>("state");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("colour");
    QTest::newRow("connected: blue envelope") << TrayState::Connected << QPoint(4, 10) << QStringLiteral("blue");
    QTest::newRow("connected: no badge") << TrayState::Connected << QPoint(12, 1) << QStringLiteral("none");
    QTest::newRow("new mail: blue envelope") << TrayState::NewMail << QPoint(4, 10) << QStringLiteral("blue");
    QTest::newRow("new mail: orange badge") << TrayState::NewMail << QPoint(12, 3) << QStringLiteral("orange");
    QTest::newRow("not connected: grey envelope") << TrayState::NotConnected << QPoint(4, 10) << QStringLiteral("grey");
    QTest::newRow("not connected: red cross") << TrayState::NotConnected << QPoint(12, 12) << QStringLiteral("red");
}

void TestModels::trayLook()
{
    QFETCH(tarnbox::ui::TrayState, state);
    QFETCH(QPoint, at);
    QFETCH(QString, colour);
    const QColor c = tarnbox::ui::TrayIcon(state).pixmap(16, 16).toImage().pixelColor(at);
    QString seen = QStringLiteral("other");
    if (c.alpha() < 40)
        seen = QStringLiteral("none");
    else if (c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 80)
        seen = QStringLiteral("orange");
    else if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
        seen = QStringLiteral("red");
    else if (c.blue() > c.red() + 60)
        seen = QStringLiteral("blue");
    else if (std::abs(c.red() - c.green()) < 16 && std::abs(c.green() - c.blue()) < 16)
        seen = QStringLiteral("grey");
    QCOMPARE(seen, colour);
}

QTEST_MAIN(TestModels)
#include "test_models.moc"
