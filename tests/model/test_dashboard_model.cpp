// The dashboard's model without a widget: which entries have a row, what each says, when the
// workers start and what they are told, pausing, removing, saving, the notices. The update call,
// the store, the keyring and the clock are in memory. This test links the model layer only.
#include <QTest>
#include <stdexcept>
#include <system_error>

#include "model/dashboard_model.h"
#include "model/fake_update_calls.h"
#include "model/memory_services.h"

using namespace orvanta;

namespace {

// An entry read from the file whose sealed token the keyring would not give back.
SubdomainEntry unrecovered(const std::string& fqdn, bool enabled = true) {
    return SubdomainEntry::from_file({{"name", "n"},
                                      {"fqdn", fqdn},
                                      {"token", {{"secret_service", "ref-" + fqdn}}},
                                      {"enabled", enabled},
                                      {"note", "kept"}},
                                     std::nullopt);
}

SubdomainEntry paused(const std::string& name, const std::string& fqdn, const std::string& token) {
    SubdomainEntry entry = SubdomainEntry::create(name, fqdn, token);
    entry.set_enabled(false);
    return entry;
}

struct Fixture {
    FakeUpdateService service;
    // When set, answers the calls instead of `service`, with workers that call again at once.
    std::optional<ScriptedCalls> script;
    std::optional<std::chrono::milliseconds> interval;
    SubdomainList list;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<MemoryTokens> keyring = std::make_shared<MemoryTokens>();
    Unlock first_token_round = Unlock::never;
    bool fail_threads = false;
    int threads = 0;
    std::vector<HealthNotice> notices;
    int rows_made = 0;

    DashboardServices services() {
        DashboardServices s;
        std::chrono::milliseconds every = script ? std::chrono::milliseconds(1)
                                                 : std::chrono::milliseconds(std::chrono::hours(1));
        if (interval) every = *interval;
        s.sync = std::make_shared<CallSync>(script ? script->call() : service.call(), every);
        s.storage = storage;
        s.startup = std::make_shared<MemoryStartup>();
        s.clock = std::make_shared<FixedClock>();
        s.tokens = keyring;
        s.first_token_round = first_token_round;
        s.start_thread = [this](std::function<void()> work) {
            if (fail_threads) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++threads;
            start_detached_thread(std::move(work));
        };
        return s;
    }

    // A started model; `painted` says the view has shown its first frame.
    std::unique_ptr<DashboardModel> make(bool painted = true) {
        auto model = std::make_unique<DashboardModel>(list, services());
        QObject::connect(model.get(), &DashboardModel::notice,
                         [this](const HealthNotice& notice) { notices.push_back(notice); });
        QObject::connect(model.get(), &DashboardModel::rows_changed, [this] { ++rows_made; });
        model->start();
        if (painted) model->painted();
        return model;
    }
};

// What the row says, as it reads: the text and its tail.
QString shown(const DashboardModel& model, const std::string& fqdn) {
    const DashboardModel::Status status = model.status(fqdn);
    return status.text + status.tail;
}

QString style(const DashboardModel& model, const std::string& fqdn) {
    return model.status(fqdn).style;
}

std::vector<std::string> row_fqdns(const DashboardModel& model) {
    std::vector<std::string> fqdns;
    for (const std::size_t index : model.rows()) fqdns.push_back(model.entries()[index].fqdn());
    return fqdns;
}

const QString UNREADABLE = QString::fromUtf8(token_unreadable_text());

}  // namespace

class TestDashboardModel : public QObject {
    Q_OBJECT

  private slots:
    void a_model_needs_a_storage_and_tokens_data() {
        QTest::addColumn<bool>("storage");
        QTest::addColumn<bool>("tokens");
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
        QTest::newRow("token still sealed")
            << "sealed" << QStringLiteral("Esperando al llavero del sistema…") << UNREADABLE
            << "danger";
        QTest::newRow("paused, token sealed")
            << "sealed paused" << paused_text << paused_text << "secondary";
    }
    void a_row_starts_from_its_entry() {
        QFETCH(QString, kind);
        QFETCH(QString, at_build);
        QFETCH(QString, after_first_round);
        QFETCH(QString, style_after);
        Fixture f;
        f.service.hold();
        const std::string fqdn = "a.orvanta.test";
        if (kind == "enabled") f.list = {SubdomainEntry::create("a", fqdn, "tok-a")};
        if (kind == "paused") f.list = {paused("a", fqdn, "tok-a")};
        if (kind == "sealed") f.list = {unrecovered(fqdn)};
        if (kind == "sealed paused") f.list = {unrecovered(fqdn, false)};
        auto model = f.make();
        QCOMPARE(shown(*model, fqdn), at_build);
        QCOMPARE(style(*model, fqdn), QStringLiteral("secondary"));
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
        QCOMPARE(f.threads, 0);
        if (!painted) {
            QTest::qWait(50);  // half of the latest start
            QCOMPARE(f.threads, 0);
        }
        QTRY_COMPARE(f.service.calls(), 2);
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
        model->stop();
        model->painted();  // the view's first frame comes after
        QTest::qWait(250);
        QCOMPARE(f.threads, 0);
        QCOMPARE(f.service.calls(), 0);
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
        QTest::newRow("empty failure") << false << QString() << QStringLiteral("danger");
    }
    void reports_show_message_and_time_in_their_style() {
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, style);
        Fixture f;
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        f.service.answer({ok, message.toStdString()});
        auto model = f.make();
        QTRY_COMPARE(model->status("a.orvanta.test").tail, QStringLiteral(" — 09:05:07"));
        QCOMPARE(model->status("a.orvanta.test").text, message);
        QCOMPARE(model->status("a.orvanta.test").style, style);
        QCOMPARE(model->history("a.orvanta.test").size(), std::size_t(1));
        QCOMPARE(model->history("a.orvanta.test").front().ok, ok);
    }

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

    // The keyring's answer about a later entry's token is not the shown entry's.
    void a_second_entry_whose_token_is_missing_leaves_the_row_alone() {
        Fixture f;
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
        f.keyring->secrets[f.list[0].sealed_token().dump()] = "tok-late";
        f.service.hold();
        auto model = f.make();
        QCOMPARE(shown(*model, "late.orvanta.test"),
                 QStringLiteral("Esperando al llavero del sistema…"));
        QTRY_COMPARE(f.service.calls_for("tok-late"), 1);
        QCOMPARE(f.keyring->asked, std::vector<Unlock>{first_round});
        QCOMPARE(shown(*model, "late.orvanta.test"), QStringLiteral("Preparando…"));
        QVERIFY(f.storage->saves.empty());
        f.service.release();
        QTRY_COMPARE(style(*model, "late.orvanta.test"), QStringLiteral("success"));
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

    void the_download_button_opens_only_web_pages_data() {
        QTest::addColumn<QString>("download_url");
        QTest::addColumn<bool>("opened_as_given");
        QTest::newRow("https") << QStringLiteral("https://orvanta.test/descargas/1.3") << true;
        QTest::newRow("http") << QStringLiteral("http://orvanta.test/d?v=1.3") << true;
        QTest::newRow("unencoded space")
            << QStringLiteral("https://orvanta.test/nueva versión") << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://orvanta.test/d") << true;
        QTest::newRow("file") << QStringLiteral("file:///usr/bin/xterm") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://orvanta.test/orvanta.exe") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("other program") << QStringLiteral("ms-settings:privacy") << false;
        QTest::newRow("smb share") << QStringLiteral("smb://10.0.0.1/share/setup.exe") << false;
        QTest::newRow("no scheme") << QStringLiteral("orvanta.test/descargas") << false;
        QTest::newRow("no host") << QStringLiteral("https:///descargas") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void the_download_button_opens_only_web_pages() {
        QFETCH(QString, download_url);
        QFETCH(bool, opened_as_given);
        const QString panel = QString::fromStdString(BASE_URL) + QStringLiteral("/panel");
        QCOMPARE(DashboardModel::download_target(download_url),
                 opened_as_given ? download_url : panel);
    }

    // Broken after a success, then working again: one notice each, whatever the failures between.
    void a_break_and_a_recovery_notify_once_each() {
        Fixture f;
        f.script.emplace(std::vector<SyncOutcome>{{true, "IP actualizada — 203.0.113.7"},
                                                  {false, "caído 1"},
                                                  {false, "caído 2"},
                                                  {false, "caído 3"},
                                                  {true, "Sin cambios (la IP ya era esa)"}});
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_VERIFY(f.script->calls() > 5);
        QTRY_COMPARE(shown(*model, "a.orvanta.test"),
                     QStringLiteral("Sin cambios (la IP ya era esa) — 09:05:07"));
        QCOMPARE(f.notices.size(), std::size_t(2));
        QCOMPARE(f.notices[0].title, QStringLiteral("No se pudo actualizar a.orvanta.test"));
        QCOMPARE(f.notices[0].text, QStringLiteral("caído 2"));
        QCOMPARE(f.notices[1].title, QStringLiteral("a.orvanta.test vuelve a estar al día"));
        QCOMPARE(f.notices[1].text, QStringLiteral("Sin cambios (la IP ya era esa)"));
    }

    // The second failure in a row lands on a row the user has just paused: no notice.
    void a_paused_row_never_notifies() {
        Fixture f;
        f.script.emplace(std::vector<SyncOutcome>{{true, "IP actualizada"}, {false, "caído"}},
                         SyncOutcome{false, "tarde"});
        f.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto model = f.make();
        QTRY_COMPARE(f.script->calls(), 3);
        QTRY_COMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("caído — 09:05:07"));
        model->toggle(0, false);
        f.script->release();
        QTRY_COMPARE(shown(*model, "a.orvanta.test"), QStringLiteral("tarde — 09:05:07"));
        QVERIFY(f.notices.empty());
    }
};

QTEST_MAIN(TestDashboardModel)
#include "test_dashboard_model.moc"
