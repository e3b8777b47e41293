// The dashboard's model without a widget: which entries have a row and what each says, when the
// workers start, what a report, a token that comes back and a notice do, and where "Descargar →"
// goes. The update call, the store, the keyring and the clock are in memory (model_fixture.h).
// This test links the model layer only.
#include "model/model_fixture.h"

using namespace orvanta;
using namespace orvanta::model_test;

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for the one
// it is named after. Each test builds its own Fixture, so no state passes between them. The
// fixture is declared before the model and so outlives it: the notice handler and the thread
// starter hold a pointer to it.
class TestDashboardModel : public QObject {
    Q_OBJECT

  private slots:
    void a_model_needs_a_storage_and_tokens_data() {
        QTest::addColumn<bool>("storage");
        QTest::addColumn<bool>("tokens");
        // Each row takes away one service and leaves the other, so the throw can be put down to
        // the missing one.
        QTest::newRow("no storage") << false << true;
        QTest::newRow("no tokens") << true << false;
    }

    void a_model_needs_a_storage_and_tokens() {
        QFETCH(bool, storage);
        QFETCH(bool, tokens);
        Fixture f;
        DashboardServices services = f.services();
        if (!storage) services.storage.reset();
        if (!tokens) services.tokens.reset();
        // The model is built directly here, since make() would fill in its own complete services.
        // The constructor itself must throw, before start() is reached.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, DashboardModel(f.list, services));
    }

    // What a row says before any report, and once the keyring has answered for the first time.

    void a_row_starts_from_its_entry_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("at_build");
        QTest::addColumn<QString>("after_first_round");
        QTest::addColumn<QString>("style_after");
        const QString preparing = QStringLiteral("Preparando…");
        const QString paused_text = QStringLiteral("En pausa");
        QTest::newRow("enabled") << "enabled" << preparing << preparing << "secondary";
        QTest::newRow("paused") << "paused" << paused_text << paused_text << "secondary";
        // The one row whose text changes with the keyring's answer: waiting is plain, and a token
        // that did not come back is an error.
        QTest::newRow("token still sealed")
            << "sealed" << QStringLiteral("Esperando al llavero del sistema…") << UNREADABLE
            << "danger";
        // Being paused outranks the sealed token, both before and after the round.
        QTest::newRow("paused, token sealed")
            << "sealed paused" << paused_text << paused_text << "secondary";
    }

    void a_row_starts_from_its_entry() {
        QFETCH(QString, kind);
        QFETCH(QString, at_build);
        QFETCH(QString, after_first_round);
        QFETCH(QString, style_after);
        Fixture f;
        // Keeps the enabled entry's call from ending. Without this its report could replace
        // "Preparando…" before the second look at the row.
        f.service.hold();
        const std::string fqdn = "a.orvanta.test";
        if (kind == "enabled") f.list = {SubdomainEntry::create("a", fqdn, "tok-a")};
        if (kind == "paused") f.list = {paused("a", fqdn, "tok-a")};
        if (kind == "sealed") f.list = {unrecovered(fqdn)};
        if (kind == "sealed paused") f.list = {unrecovered(fqdn, false)};
        auto model = f.make();
        // Read before the event loop has run again, so the keyring's answer cannot have reached
        // the row yet.
        QCOMPARE(shown(*model, fqdn), at_build);
        QCOMPARE(style(*model, fqdn), QStringLiteral("secondary"));
        // The round takes place for all four kinds, even with no sealed token in the list, so one
        // recorded request marks its end for each of them.
        QTRY_COMPARE(f.keyring->asked.size(), std::size_t(1));
        QCOMPARE(shown(*model, fqdn), after_first_round);
        QCOMPARE(style(*model, fqdn), style_after);
        f.service.release();
    }

    // Making the rows starts no thread, so the first frame does not wait for them; a view that
    // is never painted starts them shortly anyway, each enabled entry once.

    void workers_start_after_the_first_frame_data() {
        QTest::addColumn<bool>("painted");
        QTest::newRow("painted") << true;
        QTest::newRow("never painted") << false;
    }

    void workers_start_after_the_first_frame() {
        QFETCH(bool, painted);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  paused("b", "b.orvanta.test", "tok-b"),
                  SubdomainEntry::create("c", "c.orvanta.test", "tok-c")};
        auto model = f.make(painted);
        // make() has already called painted() in the first case, and still no thread exists: the
        // start is left to the event loop.
        QCOMPARE(f.threads, 0);
        if (!painted) {
            QTest::qWait(50);  // half of the latest start
            QCOMPARE(f.threads, 0);
        }
        // Entries a and c make one call each; b is paused and makes none.
        QTRY_COMPARE(f.service.calls(), 2);
        // Long enough for both ways of starting to have come due. If the first frame and the
        // fallback each started the workers, there would be four threads here instead of two. The
        // fixture's interval of an hour keeps a regular second call out of the count.
        QTest::qWait(250);
        QCOMPARE(f.threads, 2);
        QCOMPARE(f.service.calls_for("tok-a"), 1);
        QCOMPARE(f.service.calls_for("tok-b"), 0);
        QCOMPARE(f.keyring->asked, std::vector<Unlock>{Unlock::never});
    }

    void a_model_stopped_before_its_workers_start_starts_none() {
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        // make() has already called start() and painted(), so a start is pending at this point and
        // stop() has to cancel it.
        model->stop();
        model->painted();  // the view's first frame comes after
        QTest::qWait(250);
        QCOMPARE(f.threads, 0);
        QCOMPARE(f.service.calls(), 0);
        // The keyring round belongs to the same delayed start, so it must not happen either.
        QVERIFY(f.keyring->asked.empty());
    }

    void reports_show_message_and_time_in_their_style_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("style");
        QTest::newRow("success") << true << QStringLiteral("IP actualizada — 203.0.113.7")
                                 << QStringLiteral("success");
        QTest::newRow("failure") << false << QStringLiteral("El token guardado ya no es válido")
                                 << QStringLiteral("danger");
        // With no message the text stays empty and the row shows just the time, still styled as a
        // failure.
        QTest::newRow("empty failure") << false << QString() << QStringLiteral("danger");
    }

    void reports_show_message_and_time_in_their_style() {
        QFETCH(bool, ok);
        QFETCH(QString, message);
        // This local hides the fixture's style() function, which is why the checks below read the
        // style from status() directly.
        QFETCH(QString, style);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        f.service.answer({ok, message.toStdString()});
        auto model = f.make();
        // The tail is what is waited for, because it is empty until a report arrives, whereas the
        // expected text may itself be empty.
        QTRY_COMPARE(model->status("a.orvanta.test").tail, QStringLiteral(" — 09:05:07"));
        QCOMPARE(model->status("a.orvanta.test").text, message);
        QCOMPARE(model->status("a.orvanta.test").style, style);
        QCOMPARE(model->history("a.orvanta.test").size(), std::size_t(1));
        QCOMPARE(model->history("a.orvanta.test").front().ok, ok);
    }

    // The keyring's answer about a later entry's token is not the shown entry's.

    void a_second_entry_whose_token_is_missing_leaves_the_row_alone() {
        Fixture f;
        // Same fqdn as the entry before it, and the keyring holds no secret for it. Were the
        // answer matched by fqdn alone, the row would turn to the unreadable text.
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a"),
                  unrecovered("a.orvanta.test")};
        f.service.hold();
        auto model = f.make();
        QTRY_COMPARE(f.service.calls_for("tok-a"), 1);
        QCOMPARE(f.keyring->asked.size(), std::size_t(1));
        QCOMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("Preparando…"));
        QCOMPARE(model->rows().size(), std::size_t(1));
        f.service.release();
    }

    // The first round prompts only when the model is told to (the dashboard shown at start).

    void a_token_that_comes_back_starts_its_worker_data() {
        QTest::addColumn<bool>("may_prompt");
        QTest::newRow("quiet first round") << false;
        QTest::newRow("first round may prompt") << true;
    }

    void a_token_that_comes_back_starts_its_worker() {
        QFETCH(bool, may_prompt);
        const Unlock first_round = may_prompt ? Unlock::ask : Unlock::never;
        Fixture f;
        f.first_token_round = first_round;
        f.list = {unrecovered("late.orvanta.test")};
        // The in-memory keyring finds a secret by the dumped text of the sealed token. It is put
        // there before make() so that the first round already finds it.
        f.keyring->secrets[f.list[0].sealed_token().dump()] = "tok-late";
        f.service.hold();
        auto model = f.make();
        QCOMPARE(shown(*model, "late.orvanta.test"),
                 QStringLiteral("Esperando al llavero del sistema…"));
        QTRY_COMPARE(f.service.calls_for("tok-late"), 1);
        QCOMPARE(f.keyring->asked, std::vector<Unlock>{first_round});
        QCOMPARE(shown(*model, "late.orvanta.test"), QStringLiteral("Preparando…"));
        // Getting a token back changes what is in memory and writes nothing to the store.
        QVERIFY(f.storage->saves.empty());
        f.service.release();
        QTRY_COMPARE(style(*model, "late.orvanta.test"), QStringLiteral("success"));
    }

    void the_download_button_opens_only_web_pages_data() {
        QTest::addColumn<QString>("download_url");
        QTest::addColumn<bool>("opened_as_given");
        QTest::newRow("https") << QStringLiteral("https://orvanta.test/descargas/1.3") << true;
        QTest::newRow("http") << QStringLiteral("http://orvanta.test/d?v=1.3") << true;
        // The address must come back exactly as written, with its space and accent not
        // percent-encoded.
        QTest::newRow("unencoded space")
            << QStringLiteral("https://orvanta.test/nueva versión") << true;
        // The scheme is matched without regard to case, and the capitals are kept in the result.
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://orvanta.test/d") << true;
        QTest::newRow("file") << QStringLiteral("file:///usr/bin/xterm") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://orvanta.test/orvanta.exe") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("other program") << QStringLiteral("ms-settings:privacy") << false;
        QTest::newRow("smb share") << QStringLiteral("smb://10.0.0.1/share/setup.exe") << false;
        // Without a scheme the whole text parses as a relative path, so it names no web page.
        QTest::newRow("no scheme") << QStringLiteral("orvanta.test/descargas") << false;
        // The third slash begins the path and leaves the host empty, so an https scheme is not
        // enough by itself.
        QTest::newRow("no host") << QStringLiteral("https:///descargas") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void the_download_button_opens_only_web_pages() {
        QFETCH(QString, download_url);
        QFETCH(bool, opened_as_given);
        // Whatever is refused leads to the panel page, so the button has a target even for an
        // empty address.
        const QString panel = QString::fromStdString(BASE_URL) + QStringLiteral("/panel");
        QCOMPARE(DashboardModel::download_target(download_url),
                 opened_as_given ? download_url : panel);
    }

    // Broken after a success, then working again: one notice each, whatever the failures between.

    void a_break_and_a_recovery_notify_once_each() {
        Fixture f;
        // The script has to be in place before make(), which picks the call and the 1 ms interval
        // from it.
        f.script.emplace(std::vector<SyncOutcome>{{true, "IP actualizada — 203.0.113.7"},
                                                  {false, "caído 1"},
                                                  {false, "caído 2"},
                                                  {false, "caído 3"},
                                                  {true, "Sin cambios (la IP ya era esa)"}});
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        // More than five calls means all five outcomes have been handed out.
        QTRY_VERIFY(f.script->calls() > 5);
        QTRY_COMPARE(shown(*model, "a.orvanta.test"),
                     QStringLiteral("Sin cambios (la IP ya era esa) — 09:05:07"));
        QCOMPARE(f.notices.size(), std::size_t(2));
        QCOMPARE(f.notices[0].title, QStringLiteral("No se pudo actualizar a.orvanta.test"));
        // The notice comes with the second failure in a row: "caído 1" alone is let pass, "caído
        // 2" notifies, and "caído 3" adds nothing.
        QCOMPARE(f.notices[0].text, QStringLiteral("caído 2"));
        QCOMPARE(f.notices[1].title, QStringLiteral("a.orvanta.test vuelve a estar al día"));
        QCOMPARE(f.notices[1].text, QStringLiteral("Sin cambios (la IP ya era esa)"));
    }

    // The second failure in a row lands on a row the user has just paused: no notice.

    void a_paused_row_never_notifies() {
        Fixture f;
        // The first two calls answer at once; the third is held until release() and then fails
        // with "tarde".
        f.script.emplace(std::vector<SyncOutcome>{{true, "IP actualizada"}, {false, "caído"}},
                         SyncOutcome{false, "tarde"});
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_COMPARE(f.script->calls(), 3);
        // One failure so far, which is not yet enough for a notice.
        QTRY_COMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("caído — 09:05:07"));
        model->toggle(0, false);
        f.script->release();
        // The late report does reach the paused row. Waiting for it matters, since the empty list
        // of notices would prove nothing if the second failure had not been handled yet.
        QTRY_COMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("tarde — 09:05:07"));
        QVERIFY(f.notices.empty());
    }
};

// Supplies main() with the application object whose event loop the timed waits run. The moc output
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestDashboardModel)
#include "test_dashboard_model.moc"
