// Several files in one message through the real service: packed into one archive named after the
// first, or each as it is with its own name and type; files dropped on the window join the list.
#include "core/Paths.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ComposeWindow.h"
#include "tests/ui/FindChild.h"
#include "tests/ui/ServiceSuite.h"
#include "tests/ui/StoredMail.h"
#include "ui/compose/ComposeSettings.h"
#include "ui/compose/tbSendMsg.h"
#include "ui/main/EngineBridge.h"

#include <QCheckBox>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <fstream>

using tarnbox::testing::CloseBoxes;
using tarnbox::testing::Database;
using tarnbox::testing::Find;
using tarnbox::testing::OutcomeBox;
using tarnbox::testing::ServiceProcess;
using tarnbox::testing::ZipEntriesOfBytes;
using tarnbox::ui::EngineBridge;
using tarnbox::ui::TfmSendMsg;
namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Lets a column of the test table carry such a list and QFETCH read it back. The alias stands in
// for the full type because the comma inside std::pair would split the macro's argument.
Q_DECLARE_METATYPE(Entries)

class TestComposeFiles : public QObject, tarnbox::testing::ServiceSuite
{
    Q_OBJECT

    std::unique_ptr<tarnbox::testing::TempFolder> files;

    // Writes one file under the suite's folder and returns its path. The subfolder keeps files of
    // the same name apart, such as a/menu.txt and c/menu.txt. It needs the folder made in
    // initTestCase.
    fs::path File(const std::string& folder, const std::string& name, const std::string& content)
    {
        const fs::path path = *files / folder / name;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the path is handed on. Binary mode keeps line endings as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Content that is not text: the bytes run 7, 38, 69 and so on, wrapping at 256. As 31 is odd,
    // every byte value turns up within 256 steps, zero and line breaks included, so handling it as
    // text would show in the comparison.
    static std::string Binary()
    {
        std::string bytes(5000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        return bytes;
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<ServiceProcess>();
        // Has to exist before the data folder and the settings file are pointed into it below.
        files = std::make_unique<tarnbox::testing::TempFolder>("tarnbox-files");
        ::setenv("XDG_DATA_HOME", (*files / "data").c_str(), 1);
        tarnbox::ui::compose::UseSettingsFile(*files / "setting.ini");
    }
    // Runs before every table row too, so a box left by a row that stopped early is not taken for
    // the next row's outcome.
    void init() { CloseBoxes(); }
    // Ends the service object here, while the folder stays until the test object itself is
    // destroyed.
    void cleanupTestCase() { service.reset(); }

    void severalFilesArriveAsSent_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::addColumn<Entries>("stored"); // name and type of each file the recipient gets
        // Three files become one attachment: the first file's name with .png added, stored as
        // image/png although its bytes are read as a ZIP below.
        QTest::newRow("packed") << true << Entries{{"menu.txt.png", "image/png"}};
        // Sent separately, the files keep the order they were picked in, and both menu.txt keep
        // their name.
        QTest::newRow("as they are") << false
                                     << Entries{{"menu.txt", "text/plain"},
                                                {"photo.jpg", "image/jpeg"},
                                                {"menu.txt", "text/plain"}};
    }
    void severalFilesArriveAsSent()
    {
        QFETCH(bool, packed);
        QFETCH(Entries, stored);
        const std::string menu = "Soup\r\nBread\n", photo = Binary(), other = "another menu";
        EngineBridge bridge(Config());
        // The session is not yet connected when this returns; the wait below runs the event loop
        // until it is.
        bridge.engine().signIn();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.engine().session().connected, 10000);
        // The test does not delete the window. The pointer turns null when the window is
        // destroyed, and the wait after Send relies on that.
        QPointer<TfmSendMsg> w = new TfmSendMsg(bridge);
        w->show();
        auto* pack = Find<QCheckBox>(*w, "cbPackZip");
        // A click toggles, so it is made only when the box opens in the other state.
        if (pack->isChecked() != packed)
            pack->click();
        // Gives "Files 1" or "Files 0", so each row finds its own message in the database both
        // rows share.
        const QString subject = QStringLiteral("Files ") + QString::number(packed);
        tarnbox::testing::Type(
            *w, {QString::fromStdString(ServiceProcess::otherAddress()), {}, subject, QStringLiteral("three files")});
        // The order matters: the first file names the archive. The first and third share a name
        // but differ in folder and content, and must stay two entries.
        QVERIFY(w->AddFiles({QString::fromStdString(File("a", "menu.txt", menu).string()),
                             QString::fromStdString(File("b", "photo.jpg", photo).string()),
                             QString::fromStdString(File("c", "menu.txt", other).string())}));
        QCOMPARE(Find<QTreeWidget>(*w, "lstAttachments")->topLevelItemCount(), 3);
        QCOMPARE(Find<QLabel>(*w, "lblPackNote")->text(),
                 packed ? QStringLiteral("They will arrive as menu.txt.png, a ZIP archive.")
                        : QStringLiteral("Each file will arrive as it is, with its own name."));
        // Sending finishes later, in the event loop. A window still open after 15 seconds fails
        // the test.
        w->Send();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 15000);
        QCOMPARE(OutcomeBox()->text(), QStringLiteral("Send Mail Completed."));
        CloseBoxes();

        const Database db(service->dbPath());
        const auto got = db.messages(ServiceProcess::kOtherUser, subject.toStdString(), false);
        // A failed QCOMPARE leaves the function, so this check and the next one guard the indexes
        // used further down.
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got[0].files.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            QCOMPARE(got[0].files[i].first, stored[i].first);
            // The files read above carry name and content only, so the type is queried separately.
            // OFFSET picks the i-th attachment by id, which has to match the order of
            // got[0].files, and is_sent=0 leaves out rows marked as sent.
            const std::string sql = "SELECT a.content_type FROM attachments a JOIN messages m ON m.id=a.message_id "
                                    "WHERE m.subject=?1 AND m.is_sent=0 ORDER BY a.id LIMIT 1 OFFSET " +
                                    std::to_string(i);
            QCOMPARE(db.value(sql.c_str(), subject.toStdString()), stored[i].second);
        }
        // Inside the archive names must differ, so the second menu.txt becomes "menu (2).txt".
        // Sent as they are, only the contents are left to compare, since the loop has checked
        // names and types.
        if (packed)
            QCOMPARE(ZipEntriesOfBytes(got[0].files[0].second),
                     (Entries{{"menu.txt", menu}, {"photo.jpg", photo}, {"menu (2).txt", other}}));
        else
            QCOMPARE((std::vector<std::string>{got[0].files[0].second, got[0].files[1].second, got[0].files[2].second}),
                     (std::vector<std::string>{menu, photo, other}));
        // The picked files are where they were; nothing is left in the attachment folder.
        QVERIFY(fs::exists(*files / "a" / "menu.txt"));
        // The name is searched for anywhere, so menu.txt.png is caught as well as a plain copy.
        // The iterator throws if the folder does not exist.
        for (const auto& entry : fs::directory_iterator(tarnbox::core::AttachmentFolder()))
            QVERIFY2(!entry.path().filename().string().starts_with(".send-") &&
                         entry.path().filename().string().find("menu.txt") == std::string::npos,
                     entry.path().c_str());
    }

    // Needs no service: the window works on a default engine configuration and nothing is sent.
    void droppedFilesJoinTheList()
    {
        EngineBridge bridge{tarnbox::engine::EngineConfig{}};
        TfmSendMsg w(bridge);
        w.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(File("d", "dropped.txt", "x").string())),
                      QUrl::fromLocalFile(QString::fromStdString(File("d", "second.pdf", "y").string()))});
        // The events are handed straight to the window, in the order a real drag brings them: a
        // drop follows only an accepted enter.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        QCOMPARE(w.files().size(), std::size_t(2));
        // The second row is the second address, so the order of the drop is kept.
        QCOMPARE(Find<QTreeWidget>(w, "lstAttachments")->topLevelItem(1)->text(0), QStringLiteral("second.pdf"));

        // A remote address is not a file here: not taken.
        QMimeData remote;
        remote.setUrls({QUrl(QStringLiteral("https://example.org/x.txt"))});
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
        // Starts out refused, so the check below fails only if the window itself accepts the
        // event.
        refused.setAccepted(false);
        QApplication::sendEvent(&w, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

QTEST_MAIN(TestComposeFiles)
#include "test_compose_files.moc"
