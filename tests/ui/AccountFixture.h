#pragma once
// What the account window tests share: a folder of their own for setting.ini, the key and the
// autostart entry; setting.ini as the window saves it; the window opened with its password read.
#include "core/LoginSettings.h"
#include "core/PasswordStore.h"
#include "core/Transfer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "ui/account/tbAccount.h"
#include "ui/common/MessageBox.h"

#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnbox::testing {

class AccountFixture
{
protected:
    using IniFile = core::IniFile;
    using MessageBox = ui::MessageBox;
    using PasswordStore = core::PasswordStore;
    using PasswordStoreFactory = ui::PasswordStoreFactory;
    using TfmAccount = ui::TfmAccount;

    void setUp()
    {
        dir = std::make_unique<TempFolder>("tarnbox-account");
        config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir->path() / "xdg").c_str());
        MessageBox::setNextAnswer(QMessageBox::NoButton);
    }
    void tearDown()
    {
        config.reset();
        dir.reset();
    }

    std::filesystem::path Ini() const { return dir->path() / "setting.ini"; }
    std::filesystem::path KeyFolder() const { return dir->path() / "config"; }
    PasswordStoreFactory Stores() const
    {
        return [folder = KeyFolder()] { return PasswordStore::Create(folder); };
    }
    // setting.ini as the window saves it: the password sealed by the same store.
    void Store(const std::string& user, const std::string& tz, const std::optional<std::string>& password)
    {
        IniFile ini(Ini());
        tarnbox::core::SaveLoginSettings(ini, *Stores()(), user, tz, password);
    }
    std::string Value(const char* key) const { return IniFile(Ini()).ReadString("Login", key, "<absent>"); }
    std::string StoredPassword() const
    {
        return Stores()()->Unprotect(IniFile(Ini()).ReadString("Login", "Password", "")).value_or("<unreadable>");
    }

    // Shows the window and waits until the saved password, if any, has been read.
    static void Open(TfmAccount& w)
    {
        w.show();
        QTRY_VERIFY(!w.storeBusy());
    }

    // Runs action and returns the text of the one box it showed, or "<none>".
    template <typename F> static QString BoxOf(F action)
    {
        const int before = MessageBox::answeredCount();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        action();
        MessageBox::setNextAnswer(QMessageBox::NoButton);
        return MessageBox::answeredCount() == before ? QStringLiteral("<none>") : MessageBox::lastText();
    }

    std::unique_ptr<TempFolder> dir;
    std::unique_ptr<ScopedEnv> config; // the autostart entry goes to the test's own folder
    core::CurlGlobal curl;
};

} // namespace tarnbox::testing
