// The message body view: hostile HTML loads nothing and opens only safe links.
#include "ui/main/BodyView.h"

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

    QTest::newRow("http") << QStringLiteral("http://example.com/a?b=c") << true;
    QTest::newRow("https") << QStringLiteral("https://example.com/") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:ann@example.org") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.com/") << true;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com/x") << false;
    QTest::newRow("relative") << QStringLiteral("other.html") << false;
    QTest::newRow("anchor in the body") << QStringLiteral("#end") << false;
}

void TestBodyView::opensOnlySafeLinks()
{
    QFETCH(QString, href);
    QFETCH(bool, opened);

    BodyView view;
    view.resize(300, 200);
    view.showBody({QStringLiteral("<a href=\"%1\">a link</a><p><a name=\"end\">end</a></p>").arg(href).toStdString()});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QSignalSpy clicked(&view, &QTextBrowser::anchorClicked);
    QTextCursor onLink(view.document());
    onLink.setPosition(2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(onLink).center());
    QCOMPARE(clicked.size(), 1); // the click did land on the link

    if (opened) {
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(opened_.first(), QUrl(href));
    } else {
        QVERIFY2(opened_.isEmpty(), qPrintable(opened_.value(0).toString()));
    }
}

QTEST_MAIN(TestBodyView)
#include "test_body_view.moc"
