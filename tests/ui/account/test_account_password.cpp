// The account window and the password store: an old plain password sealed by the next save, a
// store that refuses, and a store that waits, asked off the GUI thread.
#include "tests/support/Files.h"
#include "tests/ui/AccountFixture.h"
#include "tests/ui/FindChild.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using tarnbox::testing::Find;
using tarnbox::testing::ReadFileBytes;
using tarnbox::testing::WriteFileBytes;

namespace {

// A key storage that holds every caller until the test lets it go, and notes the thread that
// called: a store that waits on D-Bus, without the bus.
class GatedKeys : public tarnbox::core::KeyStorage
{
public:
    explicit GatedKeys(tarnbox::core::KeyStorage& real) : real_(real) {}
    std::optional<tarnbox::core::SecretKey> Load() override
    {
        wait();
        return real_.Load();
    }
    tarnbox::core::SecretKey LoadOrCreate() override
    {
        wait();
        return real_.LoadOrCreate();
    }
    std::string Describe() const override { return "gated " + real_.Describe(); }

    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool open = false;
    static inline int waiting = 0;
    static inline std::atomic<QThread*> caller{nullptr};

private:
    void wait()
    {
        caller = QThread::currentThread();
        std::unique_lock lock(mutex);
        ++waiting;
        cv.wait(lock, [] { return open; });
        --waiting;
    }
    tarnbox::core::KeyStorage& real_;
};

} // namespace

class TestAccountPassword : public QObject, private tarnbox::testing::AccountFixture
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void oldPlainPasswordIsSealedByTheNextSave()
    {
        WriteFileBytes(Ini(), "[Login]\r\nUsername=bob\r\nPassword=legacy&pw\r\nTZ=+8\r\n");
        TfmAccount w(Ini(), Stores());
        Open(w);
        QSignalSpy saved(&w, &TfmAccount::saved);
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
        QVERIFY(saved.wait(10000));
        QVERIFY(ReadFileBytes(Ini()).find("legacy") == std::string::npos);
        QCOMPARE(StoredPassword(), std::string("legacy&pw"));
    }

    // A store that refuses (here a key file others can read) gives a message, never an exception,
    // and never loses the password saved before.
    void storeThatRefusesSaysSoAndKeepsTheOldPassword()
    {
        Store("ann", "+8", std::string("first"));
        fs::permissions(KeyFolder() / "password.key", static_cast<fs::perms>(0644));
        {
            TfmAccount w(Ini(), Stores());
            const int before = MessageBox::answeredCount();
            MessageBox::setNextAnswer(QMessageBox::Ok);
            Open(w);
            QTRY_COMPARE(MessageBox::answeredCount(), before + 1);
            QVERIFY2(MessageBox::lastText().startsWith(QStringLiteral("The saved password could not be read: ")) &&
                         MessageBox::lastText().contains(QStringLiteral("open to other users")),
                     qPrintable(MessageBox::lastText()));
            QCOMPARE(Find<QLineEdit>(w, "edtPW")->text(), QString());

            // Saved with the box checked but nothing typed: the unreadable password stays.
            Find<QComboBox>(w, "ComboBox1")->setCurrentIndex(0);
            QSignalSpy saved(&w, &TfmAccount::saved);
            QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
            QVERIFY(saved.wait(10000));
            QCOMPARE(Value("TZ"), std::string("+11"));
        }
        {
            TfmAccount w(Ini(), Stores());
            MessageBox::setNextAnswer(QMessageBox::Ok);
            Open(w);
            // Another account: its name must never be paired with the password saved before.
            Find<QLineEdit>(w, "edtName")->clear();
            QTest::keyClicks(Find<QLineEdit>(w, "edtName"), QStringLiteral("bob"));
            QTest::keyClicks(Find<QLineEdit>(w, "edtPW"), QStringLiteral("second"));
            Find<QCheckBox>(w, "cbConnectAtStart")->setChecked(true);
            const std::string file = ReadFileBytes(Ini());
            const int before = MessageBox::answeredCount();
            MessageBox::setNextAnswer(QMessageBox::Ok);
            QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
            QTRY_COMPARE(MessageBox::answeredCount(), before + 1);
            QVERIFY2(
                MessageBox::lastText().startsWith(QStringLiteral("The password could not be sealed: ")) &&
                    MessageBox::lastText().endsWith(QStringLiteral("Nothing was saved: setting.ini is as it was.")),
                qPrintable(MessageBox::lastText()));
            QVERIFY(w.isVisible());
            QCOMPARE(Find<QLineEdit>(w, "edtPW")->text(), QStringLiteral("second"));
            QCOMPARE(ReadFileBytes(Ini()), file);
            QCOMPARE(Value("Username"), std::string("ann"));
        }
        fs::permissions(KeyFolder() / "password.key", static_cast<fs::perms>(0600));
        QCOMPARE(StoredPassword(), std::string("first"));
    }

    // The store may wait on D-Bus for seconds: it is asked off the GUI thread, and the window
    // goes on handling events (and refuses a second Save) until the answer comes.
    void storeIsAskedOffTheGuiThread()
    {
        Store("ann", "+8", std::string("first"));
        tarnbox::core::KeyFileStorage keyFile(KeyFolder() / "password.key");
        GatedKeys::open = false;
        GatedKeys::caller = nullptr;
        const PasswordStoreFactory gated = [&keyFile] {
            return std::make_unique<PasswordStore>(std::make_unique<GatedKeys>(keyFile));
        };
        auto letGo = [] {
            {
                std::lock_guard lock(GatedKeys::mutex);
                GatedKeys::open = true;
            }
            GatedKeys::cv.notify_all();
        };
        TfmAccount w(Ini(), gated);
        w.show();
        QTRY_COMPARE(GatedKeys::waiting, 1); // reading the saved password is held in the store
        QVERIFY(GatedKeys::caller.load() != QThread::currentThread());
        QVERIFY(w.storeBusy());
        QVERIFY(!Find<QPushButton>(w, "btnSave")->isEnabled());
        QTest::keyClicks(Find<QLineEdit>(w, "edtName"), QStringLiteral("x"));
        QCOMPARE(Find<QLineEdit>(w, "edtName")->text(), QStringLiteral("annx"));
        letGo();
        QTRY_COMPARE(Find<QLineEdit>(w, "edtPW")->text(), QStringLiteral("first"));

        GatedKeys::open = false;
        Find<QLineEdit>(w, "edtPW")->clear();
        QTest::keyClicks(Find<QLineEdit>(w, "edtPW"), QStringLiteral("second"));
        QSignalSpy saved(&w, &TfmAccount::saved);
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton);
        QTRY_COMPARE(GatedKeys::waiting, 1);
        QVERIFY(GatedKeys::caller.load() != QThread::currentThread());
        QVERIFY(w.isVisible());
        QTest::mouseClick(Find<QPushButton>(w, "btnSave"), Qt::LeftButton); // disabled: no second save
        letGo();
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(StoredPassword(), std::string("second"));
        QCOMPARE(Value("Username"), std::string("annx"));
    }
};

QTEST_MAIN(TestAccountPassword)
#include "test_account_password.moc"
