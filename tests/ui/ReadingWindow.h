#pragma once
// The main window over a real tarnbox-service, as the reading and acting tests drive it.

#include "tests/support/ServiceProcess.h"
#include "tests/ui/FindChild.h"
#include "ui/main/ConversationCards.h"
#include "ui/main/ThreadListModel.h"
#include "ui/main/tbMain.h"

#include <QLabel>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <optional>
#include <string>

namespace tarnbox::testing {

inline QString Status(ui::TfmMain& w)
{
    return w.findChild<QLabel*>(QStringLiteral("StatusText"))->text();
}

inline ui::ThreadListModel* Threads(ui::TfmMain& w)
{
    return static_cast<ui::ThreadListModel*>(Find<QTreeView>(w, "ListMsg")->model());
}

// Signs in and waits for the inbox, then lists `folder` when one is named.
inline void ConnectAndList(ui::TfmMain& w, const char* folder = nullptr)
{
    w.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(w.connected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Threads(w)->rowCount() >= 20, 10000);
    if (folder != nullptr) {
        w.OpenSearch(folder);
        // Until the folder's rows arrive the old ones stay, greyed and deaf to clicks.
        QTRY_VERIFY_WITH_TIMEOUT(!Threads(w)->waiting() && Threads(w)->rowCount() > 0, 10000);
    }
}

// Focuses the first row that passes and waits for all its cards; false when none passes or loads.
template <typename Pred> bool OpenThread(ui::TfmMain& w, Pred pred)
{
    auto* list = Find<QTreeView>(w, "ListMsg");
    for (int r = 0; r < Threads(w)->rowCount(); ++r) {
        if (!pred(*Threads(w)->rowAt(r)))
            continue;
        list->setCurrentIndex(Threads(w)->index(r, 3));
        return QTest::qWaitFor(
            [&] {
                return !w.cards().cards().empty() && w.cards().shown() == static_cast<int>(w.cards().cards().size());
            },
            30000); // ASan on a loaded machine draws slowly
    }
    return false;
}

// One statement on the service's database (WAL: the running service sees it at its next read), with
// `text` bound to ?1 when given; the first column of its first row, none when it gives no row.
inline std::optional<std::string> Sql(const ServiceProcess& service, const std::string& sql,
                                      const std::string& text = {})
{
    sqlite3* db = nullptr;
    if (sqlite3_open(service.dbPath().c_str(), &db) != SQLITE_OK)
        qFatal("cannot open %s", service.dbPath().c_str());
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("cannot prepare %s: %s", sql.c_str(), sqlite3_errmsg(db));
    if (!text.empty())
        sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> first;
    const int step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
        first = bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)))
                                 : std::string();
    } else if (step != SQLITE_DONE)
        qFatal("cannot run %s: %s", sql.c_str(), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return first;
}

} // namespace tarnbox::testing
