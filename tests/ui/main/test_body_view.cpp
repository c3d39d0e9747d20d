// The message body view: hostile HTML loads nothing and opens only safe links; a long
// conversation's first card is painted before the rest are drawn.
#include "ui/main/BodyView.h"
#include "ui/main/ConversationCards.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

using tarnbox::ui::BodyView;

namespace {

// Records what the document asked for and whether an answer carried content.
class RecordingBodyView : public BodyView
{
public:
    QVariant loadResource(int type, const QUrl& name) override
    {
        const QVariant answer = BodyView::loadResource(type, name);
        asked << name;
        if (carriesContent(answer))
            delivered << name;
        return answer;
    }

    QList<QUrl> asked;
    QList<QUrl> delivered;

private:
    static bool carriesContent(const QVariant& answer)
    {
        if (answer.canConvert<QImage>() && answer.userType() != QMetaType::QByteArray) {
            const QImage image = answer.value<QImage>();
            return image.width() > 1 || image.height() > 1;
        }
        if (answer.userType() == QMetaType::QString)
            return !answer.toString().isEmpty();
        return !answer.toByteArray().isEmpty();
    }
};

bool showsRed(BodyView& view)
{
    const QImage shot = view.viewport()->grab().toImage();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                return true;
        }
    }
    return false;
}

QString sheetPage(const QString& href)
{
    return QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head>"
                          "<body><p>x</p></body></html>")
        .arg(href);
}

QImage redSquare()
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestBodyView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsLinesAsHtml();
    void loadsNothingOutside_data();
    void loadsNothingOutside();
    void scriptIsNeitherRunNorShown();
    void showsTextWhateverTagsItCarries_data();
    void showsTextWhateverTagsItCarries();
    void opensOnlySafeLinks_data();
    void opensOnlySafeLinks();
    void firstCardIsPaintedBeforeTheRestAreDrawn();

private:
    QList<QUrl> opened_;
    QTemporaryDir dir_;
};

void TestBodyView::init()
{
    opened_.clear();
    BodyView::setLinkOpener([this](const QUrl& url) { opened_ << url; });
}

void TestBodyView::cleanup()
{
    BodyView::setLinkOpener({});
}

void TestBodyView::showsLinesAsHtml()
{
    BodyView view;
    view.showBody({"<b>caf\xc3\xa9</b>", "au &amp; lait"});
    // The lines are joined by a line break, which HTML reads as a blank.
    QCOMPARE(view.toPlainText().trimmed(), QString::fromUtf8("caf\xc3\xa9 au & lait"));
    view.clearBody();
    QCOMPARE(view.toPlainText(), QString());
}

void TestBodyView::loadsNothingOutside_data()
{
    // A red picture and a style sheet that paints paragraphs red, both on the local disk.
    QVERIFY(dir_.isValid());
    const QString png = dir_.filePath(QStringLiteral("red.png"));
    const QString css = dir_.filePath(QStringLiteral("red.css"));
    QVERIFY(redSquare().save(png));
    QFile sheet(css);
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.write("p { background-color: #ff0000; }");
    sheet.close();
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    QVERIFY(redSquare().save(&buffer, "PNG"));

    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("red");

    const QString pngUrl = QUrl::fromLocalFile(png).toString();
    const QString cssUrl = QUrl::fromLocalFile(css).toString();
    QTest::newRow("remote image") << QStringLiteral("<img src=\"http://images.example.com/a.png\">") << false;
    QTest::newRow("remote style sheet") << sheetPage(QStringLiteral("http://example.com/a.css")) << false;
    QTest::newRow("file image") << QStringLiteral("<img src=\"%1\">").arg(pngUrl) << false;
    QTest::newRow("file password list") << QStringLiteral("<img src=\"file:///etc/passwd\">") << false;
    QTest::newRow("plain path image") << QStringLiteral("<img src=\"%1\">").arg(png) << false;
    QTest::newRow("file style sheet") << sheetPage(cssUrl) << false;
    const QString logo = QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png"); // in QtWidgets
    QVERIFY(QFile::exists(logo));
    QTest::newRow("resource image") << QStringLiteral("<img src=\"qrc%1\">").arg(logo) << false;
    // Controls: the check sees red when the body itself carries it.
    QTest::newRow("inline image")
        << QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(pngBytes.toBase64()))
        << true;
    QTest::newRow("inline style sheet")
        << QStringLiteral(
               "<html><head><style>p { background-color: #ff0000; }</style></head><body><p>x</p></body></html>")
        << true;
}

void TestBodyView::loadsNothingOutside()
{
    QFETCH(QString, html);
    QFETCH(bool, red);

    RecordingBodyView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.showBody({html.toStdString()});

    QCOMPARE(showsRed(view), red);
    QVERIFY2(view.delivered.isEmpty(), qPrintable(view.delivered.value(0).toString()));
    if (!red) {
        QVERIFY(!view.asked.isEmpty()); // the refusal went through the view, not around it
        // No picture of any size was laid out, so nothing was read behind the view's back either.
        QVERIFY2(view.document()->size().height() < 40, qPrintable(QString::number(view.document()->size().height())));
    }
}

void TestBodyView::scriptIsNeitherRunNorShown()
{
    BodyView view;
    view.showBody({"<script>document.write('INJECTED'); alert(1)</script>", "<p>Hello</p>"});
    QCOMPARE(view.toPlainText().trimmed(), QStringLiteral("Hello"));
}

void TestBodyView::showsTextWhateverTagsItCarries_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("link before the text") << QStringLiteral("<link href='x.css'>TEXT") << QStringLiteral("TEXT");
    QTest::newRow("link closed by a slash")
        << QStringLiteral("<LINK rel=stylesheet href=\"x.css\"/>TEXT") << QStringLiteral("TEXT");
    QTest::newRow("link inside the body")
        << QStringLiteral("<html><body><p>one</p><link href=x.css><p>two</p></body></html>")
        << QStringLiteral("one\ntwo");
    QTest::newRow("link inside the head")
        << QStringLiteral("<html><head><link href='x.css'></head><body>TEXT</body></html>") << QStringLiteral("TEXT");
    QTest::newRow("meta before the text") << QStringLiteral("<meta charset=utf-8>TEXT") << QStringLiteral("TEXT");
    QTest::newRow("base before the text") << QStringLiteral("<base href='http://x/'>TEXT") << QStringLiteral("TEXT");
    QTest::newRow("word in a link's value kept")
        << QStringLiteral("<p title='<link>'>TEXT</p>") << QStringLiteral("TEXT");
}

void TestBodyView::showsTextWhateverTagsItCarries()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    RecordingBodyView view;
    view.showBody({html.toStdString()});
    QCOMPARE(view.toPlainText().trimmed(), text);
    QVERIFY2(view.delivered.isEmpty(), qPrintable(view.delivered.value(0).toString()));
}

void TestBodyView::opensOnlySafeLinks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("hover"); // what the status bar says under the pointer

    const QString refused = QStringLiteral(" (Tarnbox does not open this kind of link)");
    QTest::newRow("http") << QStringLiteral("http://example.com/a?b=c") << true
                          << QStringLiteral("http://example.com/a?b=c");
    QTest::newRow("https") << QStringLiteral("https://example.com/") << true << QStringLiteral("https://example.com/");
    QTest::newRow("mailto") << QStringLiteral("mailto:ann@example.org") << true
                            << QStringLiteral("mailto:ann@example.org");
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.com/") << true
                                       << QStringLiteral("https://example.com/");
    QTest::newRow("password left out") << QStringLiteral("https://ann:secret@example.com/") << true
                                       << QStringLiteral("https://ann@example.com/");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false
                                << QStringLiteral("javascript:alert(1)") + refused;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false
                          << QStringLiteral("file:///etc/passwd") + refused;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/x") << false
                         << QStringLiteral("ftp://example.com/x") + refused;
    QTest::newRow("relative") << QStringLiteral("other.html") << false << QStringLiteral("other.html") + refused;
    QTest::newRow("anchor in the body") << QStringLiteral("#end") << false << QString();
}

void TestBodyView::opensOnlySafeLinks()
{
    QFETCH(QString, href);
    QFETCH(bool, opened);
    QFETCH(QString, hover);

    BodyView view;
    view.resize(300, 200);
    view.showBody({QStringLiteral("<a href=\"%1\">a link</a><p><a name=\"end\">end</a></p>").arg(href).toStdString()});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QSignalSpy clicked(&view, &QTextBrowser::anchorClicked);
    QSignalSpy hovered(&view, &BodyView::linkHovered);
    QSignalSpy notOpened(&view, &BodyView::linkNotOpened);
    QTextCursor onLink(view.document());
    onLink.setPosition(2);
    QTest::mouseMove(view.viewport(), view.cursorRect(onLink).center());
    if (!hover.isEmpty()) {
        QTRY_VERIFY(!hovered.isEmpty());
        QCOMPARE(hovered.last().at(0).toString(), hover);
    }
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(onLink).center());
    QCOMPARE(clicked.size(), 1); // the click did land on the link
    // A refused link says so; a link within the body or one that opens says nothing.
    QCOMPARE(notOpened.size(), hover.endsWith(QStringLiteral("link)")) ? 1 : 0);
    QTest::mouseMove(view.viewport(), QPoint(view.viewport()->width() - 2, view.viewport()->height() - 2));
    if (!hover.isEmpty()) {
        QTRY_COMPARE(hovered.last().at(0).toString(), QString());
    }

    if (opened) {
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_.first(), QUrl(href));
    } else {
        QVERIFY2(opened_.isEmpty(), qPrintable(opened_.value(0).toString()));
    }
}

// Counts the cards drawn when the view first paints one.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(const tarnbox::ui::ConversationCards& cards) : cards_(cards) {}
    int drawnThen = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && drawnThen < 0 && cards_.shown() > 0)
            drawnThen = cards_.shown();
        return QObject::eventFilter(watched, event);
    }

private:
    const tarnbox::ui::ConversationCards& cards_;
};

void TestBodyView::firstCardIsPaintedBeforeTheRestAreDrawn()
{
    BodyView view;
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    tarnbox::ui::ConversationCards cards(&view);
    FirstPaint paint(cards);
    view.viewport()->installEventFilter(&paint);
    // More than one slice of drawing holds.
    std::vector<tarnbox::protocol::MessageCard> many(300);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].messageId = "m" + std::to_string(i);
        many[i].fromName = "Ann";
        many[i].body = {"<p>" + std::string(1500, 'x') + "</p>"};
    }
    cards.addCards(many);
    QTRY_VERIFY(paint.drawnThen >= 0);
    QCOMPARE(paint.drawnThen, 1);
    QTRY_COMPARE(cards.shown(), 300);
}

QTEST_MAIN(TestBodyView)
#include "test_body_view.moc"
