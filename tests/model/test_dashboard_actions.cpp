// The dashboard's model acting for the user, without a widget: pausing and resuming, removing,
// "Sincronizar todo ahora", a later entry of an fqdn and a removed entry's late report, an
// unreadable token, saves that wait or fail, changing account, threads that cannot be made. This
// test links the model layer only.
#include "model/model_fixture.h"

using namespace orvanta;
using namespace orvanta::model_test;

class TestDashboardActions : public QObject {
    Q_OBJECT

  private slots:
    void pausing_and_resuming_saves_and_restarts_the_worker() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_COMPARE(style(*model, "a.orvanta.test"), QStringLiteral("success"));

        model->toggle(0, false);
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("En pausa"));
        QCOMPARE(style(*model, "a.orvanta.test"), QStringLiteral("secondary"));
        QCOMPARE(f.storage->saves.size(), size_t(1));
        QVERIFY(!f.storage->saves.back()[0].enabled());
        QVERIFY(!f.list[0].enabled());

        model->toggle(0, true);
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("Preparando…"));
        QCOMPARE(f.storage->saves.size(), size_t(2));
        QVERIFY(f.storage->saves.back()[0].enabled());
        QTRY_COMPARE(f.service.calls_for("tok-a"), 2);
        QTRY_COMPARE(style(*model, "a.orvanta.test"), QStringLiteral("success"));
    }

    void a_report_for_a_paused_row_is_shown_until_the_rows_are_made_again() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b")};
        f.service.hold();
        auto model = f.make();
        QTRY_COMPARE(f.service.calls(), 2);
        model->toggle(0, false);
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("En pausa"));
        f.service.release();  // the call that was running when the row was paused ends
        QTRY_COMPARE(style(*model, "a.orvanta.test"), QStringLiteral("success"));

        model->remove(1);
        QCOMPARE(f.rows_made, 1);
        QCOMPARE(row_fqdns(*model), std::vector<std::string>{"a.orvanta.test"});
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("En pausa"));
    }

    void removing_stops_the_worker_and_saves_the_rest() {
        Fixture f;
        f.interval = std::chrono::milliseconds(5);
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b")};
        auto model = f.make();
        QTRY_VERIFY(f.service.calls_for("tok-a") > 1);
        model->remove(0);
        QCOMPARE(f.list.size(), std::size_t(1));
        QCOMPARE(f.storage->saves.size(), std::size_t(1));
        QCOMPARE(f.storage->saves.back()[0].fqdn(), std::string("b.orvanta.test"));
        QCOMPARE(model->status("a.orvanta.test"), DashboardModel::Status{});
        QVERIFY(model->history("a.orvanta.test").empty());
        // A call already running may still end; no other starts.
        QTest::qWait(50);
        const int calls = f.service.calls_for("tok-a");
        QTest::qWait(100);
        QCOMPARE(f.service.calls_for("tok-a"), calls);
        model->remove(5);  // out of the list: nothing
        QCOMPARE(f.list.size(), std::size_t(1));
    }

    void sync_everything_now_calls_every_enabled_entry_once_more() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b"),
                  paused("c", "c.orvanta.test", "tok-c")};
        auto model = f.make();
        QTRY_COMPARE(f.service.calls(), 2);
        f.service.hold();
        model->sync_all_now();
        QTRY_COMPARE(f.service.calls(), 4);
        // While those calls hang, further presses start nothing more.
        model->sync_all_now();
        model->sync_all_now();
        QTest::qWait(100);
        QCOMPARE(f.service.calls(), 4);
        QCOMPARE(f.service.calls_for("tok-c"), 0);

        f.service.release();
        // Once they have ended, a press calls each enabled entry again.
        QTRY_VERIFY((model->sync_all_now(), f.service.calls() >= 6));
        QCOMPARE(f.service.calls_for("tok-c"), 0);
        // Each press also asks the keyring, letting it prompt.
        QCOMPARE(f.keyring->asked.back(), Unlock::ask);
    }

    // A hand-edited file may hold an fqdn twice. The first entry is shown and synced; the later
    // one has no row and no calls, is saved back as it was, and takes the row once the first is
    // removed.

    void a_second_entry_of_an_fqdn_is_kept_but_not_shown_data() {
        QTest::addColumn<bool>("first_enabled");
        QTest::newRow("first enabled") << true;
        QTest::newRow("first paused") << false;
    }

    void a_second_entry_of_an_fqdn_is_kept_but_not_shown() {
        QFETCH(bool, first_enabled);
        Fixture f;
        const nlohmann::ordered_json later = {
            {"name", "a2"}, {"fqdn", "a.orvanta.test"}, {"token", "tok-a2"}, {"x", 1}};
        f.list = {first_enabled ? SubdomainEntry::create("a", "a.orvanta.test", "tok-a1")
                                : paused("a", "a.orvanta.test", "tok-a1"),
                  SubdomainEntry::create("b", "b.orvanta.test", "tok-b"),
                  SubdomainEntry::from_file(later, std::nullopt)};
        auto model = f.make();
        QCOMPARE(row_fqdns(*model), (std::vector<std::string>{"a.orvanta.test", "b.orvanta.test"}));
        QTRY_COMPARE(f.service.calls(), first_enabled ? 2 : 1);
        model->sync_all_now();
        QTRY_COMPARE(f.service.calls_for("tok-b"), 2);
        QTRY_COMPARE(f.service.calls_for("tok-a1"), first_enabled ? 2 : 0);
        QCOMPARE(f.service.calls_for("tok-a2"), 0);
        QTRY_COMPARE(shown(*model, "a.orvanta.test"),
                     first_enabled ? QStringLiteral("IP actualizada — 203.0.113.7 — 09:05:07")
                                   : QStringLiteral("En pausa"));

        model->toggle(1, false);
        QCOMPARE(f.storage->saves.size(), std::size_t(1));
        QCOMPARE(f.storage->saves.back().size(), std::size_t(3));
        QVERIFY(f.storage->saves.back()[2].members() == later);

        model->remove(0);
        QCOMPARE(f.list.size(), std::size_t(2));
        QVERIFY(f.list[1].members() == later);
        QCOMPARE(row_fqdns(*model), (std::vector<std::string>{"b.orvanta.test", "a.orvanta.test"}));
        QTRY_COMPARE(f.service.calls_for("tok-a2"), 1);
        QTRY_COMPARE(shown(*model, "a.orvanta.test"),
                     QStringLiteral("IP actualizada — 203.0.113.7 — 09:05:07"));
    }

    // The row's entry is removed while a call of it still runs (its worker's, or one of
    // "Sincronizar todo ahora"), and a later entry of the fqdn takes the row: the late report of
    // the removed entry is not the new row's, in its status or its history.

    void a_removed_entrys_late_report_stays_off_the_next_entrys_row_data() {
        QTest::addColumn<bool>("sync_all");
        QTest::newRow("its worker's call") << false;
        QTest::newRow("a sync everything now call") << true;
    }

    void a_removed_entrys_late_report_stays_off_the_next_entrys_row() {
        QFETCH(bool, sync_all);
        const std::string fqdn = "a.orvanta.test";
        const QString from_the_next = QStringLiteral("reply for tok-a2");
        Fixture f;
        f.held.emplace();
        f.list = {SubdomainEntry::create("a", fqdn, "tok-a1"),
                  SubdomainEntry::from_file({{"name", "a2"}, {"fqdn", fqdn}, {"token", "tok-a2"}},
                                            std::nullopt)};
        if (!sync_all) f.held->hold("tok-a1");
        auto model = f.make();
        QTRY_COMPARE(f.held->calls_for("tok-a1"), 1);
        if (sync_all) {
            QTRY_COMPARE(shown(*model, fqdn), QStringLiteral("reply for tok-a1 — 09:05:07"));
            f.held->hold("tok-a1");
            model->sync_all_now();
            QTRY_COMPARE(f.held->calls_for("tok-a1"), 2);
        }
        QCOMPARE(f.held->running_calls(), 1);

        model->remove(0);
        QTRY_COMPARE(shown(*model, fqdn), from_the_next + QStringLiteral(" — 09:05:07"));
        QCOMPARE(model->history(fqdn).size(), std::size_t(1));
        f.held->release_all();
        QTRY_COMPARE(f.held->running_calls(), 0);
        // A report of the next entry made after the late one: once it shows, the late one has
        // been drained too.
        QTest::qWait(50);
        model->sync_all_now();
        QTRY_COMPARE(f.held->calls_for("tok-a2"), 2);
        QTRY_VERIFY(model->history(fqdn).size() >= 2);
        QTest::qWait(50);
        for (const HistoryItem& item : model->history(fqdn)) QCOMPARE(item.message, from_the_next);
        QCOMPARE(model->history(fqdn).size(), std::size_t(2));
        QCOMPARE(shown(*model, fqdn), from_the_next + QStringLiteral(" — 09:05:07"));
        QCOMPARE(f.held->calls_for("tok-a1"), sync_all ? 2 : 1);
    }

    void an_unreadable_token_is_never_sent_and_the_row_says_why() {
        Fixture f;
        f.list = {unrecovered("lost.orvanta.test"), unrecovered("idle.orvanta.test", false),
                  SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        const nlohmann::ordered_json stored_lost = f.list[0].members();
        const nlohmann::ordered_json stored_idle = f.list[1].members();
        auto model = f.make();
        QTRY_COMPARE(shown(*model, "lost.orvanta.test"), UNREADABLE);
        QCOMPARE(style(*model, "lost.orvanta.test"), QStringLiteral("danger"));
        QCOMPARE(shown(*model, "idle.orvanta.test"), QStringLiteral("En pausa"));

        // Resuming the paused one does not sync it either; the keyring is asked again, quietly.
        model->toggle(1, true);
        QCOMPARE(shown(*model, "idle.orvanta.test"), UNREADABLE);
        QCOMPARE(style(*model, "idle.orvanta.test"), QStringLiteral("danger"));
        QCOMPARE(f.keyring->asked, (std::vector<Unlock>{Unlock::never, Unlock::never}));
        model->sync_all_now();
        QTRY_COMPARE(f.service.calls_for("tok-a"), 2);
        QTest::qWait(1300);  // past a drain
        QCOMPARE(f.service.calls(), 2);
        QCOMPARE(shown(*model, "lost.orvanta.test"), UNREADABLE);

        // What is saved is the entry as it was read, so a later unlock still recovers it.
        QCOMPARE(f.storage->saves.size(), size_t(1));
        QVERIFY2(f.storage->saves.back()[0].members() == stored_lost,
                 f.storage->saves.back()[0].members().dump().c_str());
        QVERIFY(!f.storage->saves.back()[0].token_recovered());
        nlohmann::ordered_json resumed = stored_idle;
        resumed["enabled"] = true;
        QVERIFY2(f.storage->saves.back()[1].members() == resumed,
                 f.storage->saves.back()[1].members().dump().c_str());
        QVERIFY(!f.storage->saves.back()[1].token_recovered());
    }

    // A save may wait as long as a keyring prompt stays open; a row paused meanwhile makes no
    // more calls.

    void pausing_stops_the_worker_before_the_save() {
        Fixture f;
        f.interval = std::chrono::milliseconds(5);
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_VERIFY(f.service.calls() > 3);
        int during = -1;
        f.storage->before_save = [&f, &during](const SubdomainList&) {
            const int before = f.service.calls();
            QTest::qSleep(300);
            during = f.service.calls() - before;
        };
        model->toggle(0, false);
        // A call that had begun as the switch flipped may still end; no other starts.
        QVERIFY2(during >= 0 && during <= 1, QByteArray::number(during).constData());
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("En pausa"));
    }

    void a_thread_that_cannot_be_made_shows_on_its_row() {
        Fixture f;
        f.fail_threads = true;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        const QString prefix = QStringLiteral("No se pudo iniciar la sincronización: ");
        QTRY_VERIFY(shown(*model, "a.orvanta.test").startsWith(prefix));
        QVERIFY(shown(*model, "a.orvanta.test").endsWith(QStringLiteral(" — 09:05:07")));
        QCOMPARE(style(*model, "a.orvanta.test"), QStringLiteral("danger"));

        // Once threads can be made, resuming and "sync everything now" work as usual.
        model->toggle(0, false);
        f.fail_threads = false;
        model->toggle(0, true);
        model->sync_all_now();
        QTRY_COMPARE(f.service.calls_for("tok-a"), 2);
        QTRY_COMPARE(style(*model, "a.orvanta.test"), QStringLiteral("success"));
        QCOMPARE(f.service.calls(), 2);
    }

    void a_failed_save_stays_until_a_save_succeeds() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        int changes = 0;
        connect(model.get(), &DashboardModel::save_error_changed, [&changes] { ++changes; });
        QVERIFY(model->save_error().isEmpty());
        f.storage->failure = "disco lleno";
        model->toggle(0, false);
        QCOMPARE(model->save_error(),
                 QStringLiteral("No se pudo guardar la configuración: disco lleno"));
        QVERIFY(!f.list[0].enabled());  // the change stays in memory
        model->show_save_failure(QStringLiteral("otra cosa"));
        QCOMPARE(model->save_error(),
                 QStringLiteral("No se pudo guardar la configuración: otra cosa"));
        f.storage->failure.reset();
        model->toggle(0, true);
        QVERIFY(model->save_error().isEmpty());
        QCOMPARE(changes, 3);
    }

    void changing_account_stops_and_clears() {
        Fixture f;
        f.interval = std::chrono::milliseconds(5);
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_VERIFY(f.service.calls() > 1);
        model->change_account();
        QCOMPARE(f.storage->clears, 1);
        QTest::qWait(50);
        const int calls = f.service.calls();
        QTest::qWait(100);
        QCOMPARE(f.service.calls(), calls);
        QCOMPARE(f.list.size(), size_t(1));  // the main window empties the list
    }
};

QTEST_MAIN(TestDashboardActions)
#include "test_dashboard_actions.moc"
