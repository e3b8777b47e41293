// The token rounds without a widget: a token the keyring gives later comes back through the
// watch, the retry or a request, and starts its worker; the first round prompts only when the
// dashboard is told to; a removed entry is not asked for; requests made during a round become
// one more round; a stopped recovery drops the answer on its way. The keyring and its watch are
// the test's own; the real Secret Service is in tests/views/test_keyring_comes_late.cpp. This
// test links the model layer only.
#include <QPointer>
#include <condition_variable>
#include <map>
#include <mutex>

#include "model/keyring_watch.h"
#include "model/model_fixture.h"
#include "model/token_recovery.h"

using namespace orvanta;
using namespace orvanta::model_test;

namespace {

// The keyring as the token recovery meets it: locked (it answers nothing) until the test opens
// it, with every question recorded; it can keep a round waiting, as an open prompt does. Shared
// with the recovery threads.
class FakeKeyring {
  public:
    ~FakeKeyring() { release(); }

    TokenRecovery::Recover recover() {
        return [state = _state](const std::vector<nlohmann::ordered_json>& stored, Unlock unlock) {
            std::unique_lock lock(state->mutex);
            state->asked.push_back({unlock, stored});
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return !state->hold; });
            std::vector<std::optional<std::string>> tokens;
            for (const auto& form : stored) {
                const auto found = state->secrets.find(form.dump());
                if (state->open && found != state->secrets.end()) {
                    tokens.emplace_back(found->second);
                } else {
                    tokens.emplace_back(std::nullopt);
                }
            }
            return tokens;
        };
    }
    void keep(const nlohmann::ordered_json& form, const std::string& token) {
        std::lock_guard lock(_state->mutex);
        _state->secrets[form.dump()] = token;
    }
    void open() {
        std::lock_guard lock(_state->mutex);
        _state->open = true;
    }
    void hold() {
        std::lock_guard lock(_state->mutex);
        _state->hold = true;
    }
    void release() {
        {
            std::lock_guard lock(_state->mutex);
            _state->hold = false;
        }
        _state->changed.notify_all();
    }
    std::vector<Unlock> asked() {
        std::lock_guard lock(_state->mutex);
        std::vector<Unlock> unlocks;
        for (const Question& question : _state->asked) unlocks.push_back(question.unlock);
        return unlocks;
    }
    // The sealed forms the last round asked for, as JSON texts.
    std::vector<std::string> last_forms() {
        std::lock_guard lock(_state->mutex);
        std::vector<std::string> forms;
        if (_state->asked.empty()) return forms;
        for (const auto& form : _state->asked.back().forms) forms.push_back(form.dump());
        return forms;
    }

  private:
    struct Question {
        Unlock unlock;
        std::vector<nlohmann::ordered_json> forms;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, std::string> secrets;
        bool open = false;
        bool hold = false;
        std::vector<Question> asked;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// The dashboard's token rounds over the fake keyring, with a watch the test makes signal.
class FakeKeyringTokens final : public DashboardTokens {
  public:
    FakeKeyringTokens(FakeKeyring& keyring, std::chrono::milliseconds retry)
        : _keyring(keyring), _retry(retry) {}

    std::unique_ptr<TokenRounds> rounds(SubdomainList& entries, ThreadStart start) override {
        return std::make_unique<TokenRecovery>(entries, _keyring.recover(), std::move(start),
                                               _retry, [this](QObject* parent) {
                                                   watch = new KeyringWatch(parent);
                                                   return watch.data();
                                               });
    }

    QPointer<KeyringWatch> watch;

  private:
    FakeKeyring& _keyring;
    std::chrono::milliseconds _retry;
};

// A TokenRecovery alone, over a list of the test's, recording what it says back.
struct Recovery {
    FakeKeyring keyring;
    SubdomainList list;
    QPointer<KeyringWatch> watch;
    std::vector<std::string> recovered;
    std::vector<std::string> missing;
    bool fail_threads = false;
    int threads = 0;

    std::unique_ptr<TokenRecovery> make(std::chrono::milliseconds retry = std::chrono::hours(1)) {
        const ThreadStart start = [this](std::function<void()> work) {
            if (fail_threads) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++threads;
            start_detached_thread(std::move(work));
        };
        auto recovery = std::make_unique<TokenRecovery>(list, keyring.recover(), start, retry,
                                                        [this](QObject* parent) {
                                                            watch = new KeyringWatch(parent);
                                                            return watch.data();
                                                        });
        recovery->on_recovered = [this](const std::string& fqdn) { recovered.push_back(fqdn); };
        recovery->on_missing = [this](const std::string& fqdn) { missing.push_back(fqdn); };
        return recovery;
    }
};

}  // namespace

class TestTokenRecovery : public QObject {
    Q_OBJECT

  private slots:
    void a_token_the_keyring_gives_later_starts_its_worker_data() {
        QTest::addColumn<QString>("nudge");
        QTest::newRow("the keyring watch signals") << QStringLiteral("watch");
        QTest::newRow("the retry comes round") << QStringLiteral("retry");
        QTest::newRow("sync everything now") << QStringLiteral("sync all");
    }

    // A keyring locked at start, or not there yet: the row waits, then says why, and syncs as
    // soon as the token comes, without a restart and without writing anything meanwhile.
    void a_token_the_keyring_gives_later_starts_its_worker() {
        QFETCH(QString, nudge);
        FakeKeyring keyring;
        Fixture f;
        const auto retry = nudge == "retry" ? std::chrono::milliseconds(300)
                                            : std::chrono::milliseconds(std::chrono::hours(1));
        auto tokens = std::make_shared<FakeKeyringTokens>(keyring, retry);
        f.list = {unrecovered("late.orvanta.test"),
                  SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        keyring.keep(f.list[0].sealed_token(), "tok-late");
        DashboardServices services = f.services();
        services.tokens = tokens;
        DashboardModel model(f.list, services);
        model.start();
        model.painted();
        QCOMPARE(shown(model, "late.orvanta.test"),
                 QStringLiteral("Esperando al llavero del sistema…"));
        QTRY_COMPARE(shown(model, "late.orvanta.test"), UNREADABLE);
        QTRY_COMPARE(f.service.calls_for("tok-a"), 1);
        QCOMPARE(keyring.asked(), std::vector<Unlock>{Unlock::never});

        keyring.open();
        if (nudge != "retry") {
            QTest::qWait(300);
            QCOMPARE(f.service.calls_for("tok-late"), 0);  // the keyring says nothing by itself
        }
        if (nudge == "watch") emit tokens->watch->changed();
        if (nudge == "sync all") model.sync_all_now();
        QTRY_COMPARE(f.service.calls_for("tok-late"), 1);
        QCOMPARE(keyring.asked().back(), nudge == "sync all" ? Unlock::ask : Unlock::never);
        QCOMPARE(f.list[0].token(), std::string("tok-late"));
        QTRY_COMPARE(style(model, "late.orvanta.test"), QStringLiteral("success"));
        QVERIFY(f.storage->saves.empty());

        // Once every token is back, nothing is asked again.
        const std::size_t questions = keyring.asked().size();
        emit tokens->watch->changed();
        QTest::qWait(400);
        QCOMPARE(keyring.asked().size(), questions);
    }

    // Only the dashboard shown at start lets the keyring prompt by itself; later rounds never
    // do, and a token removed while it was missing is not asked for again.
    void the_first_round_prompts_only_when_asked_to() {
        FakeKeyring keyring;
        Fixture f;
        auto tokens = std::make_shared<FakeKeyringTokens>(keyring, std::chrono::hours(1));
        f.first_token_round = Unlock::ask;
        f.list = {unrecovered("late.orvanta.test"), unrecovered("other.orvanta.test")};
        DashboardServices services = f.services();
        services.tokens = tokens;
        DashboardModel model(f.list, services);
        model.start();
        model.painted();
        QTRY_COMPARE(keyring.asked(), std::vector<Unlock>{Unlock::ask});
        emit tokens->watch->changed();
        QTRY_COMPARE(keyring.asked(), (std::vector<Unlock>{Unlock::ask, Unlock::never}));
        QCOMPARE(keyring.last_forms().size(), std::size_t(2));

        model.remove(0);
        emit tokens->watch->changed();
        QTRY_COMPARE(keyring.asked().size(), std::size_t(3));
        QCOMPARE(keyring.last_forms(), std::vector<std::string>{f.list[0].sealed_token().dump()});
        model.remove(0);
        emit tokens->watch->changed();
        QTest::qWait(300);
        QCOMPARE(keyring.asked().size(), std::size_t(3));
    }

    // A list whose tokens all came with it never makes a watch, and asks nothing.
    void a_list_without_missing_tokens_asks_nothing() {
        Recovery r;
        r.list = {SubdomainEntry::create("a", "a.orvanta.test", "tok-a")};
        auto recovery = r.make();
        recovery->request(Unlock::ask);
        QTest::qWait(100);
        QCOMPARE(r.threads, 0);
        QVERIFY(r.watch.isNull());
        QVERIFY(r.keyring.asked().empty());
        QVERIFY(!recovery->waiting_for_first_answer(r.list[0]));
    }

    void requests_during_a_round_make_one_more_data() {
        // One letter per request made during the round: "n" never prompts, "a" may.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("next_may_prompt");
        QTest::newRow("quiet ones") << QStringLiteral("nn") << false;
        QTest::newRow("one may prompt") << QStringLiteral("nan") << true;
    }

    // The keyring keeps one round waiting (a prompt left open): what is asked meanwhile is one
    // more round once it ends, prompting if any of the requests let it.
    void requests_during_a_round_make_one_more() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, next_may_prompt);
        const Unlock next = next_may_prompt ? Unlock::ask : Unlock::never;
        Recovery r;
        r.list = {unrecovered("late.orvanta.test")};
        r.keyring.hold();
        auto recovery = r.make();
        QVERIFY(recovery->waiting_for_first_answer(r.list[0]));
        recovery->request(Unlock::never);
        QTRY_COMPARE(r.keyring.asked().size(), std::size_t(1));
        for (const QChar letter : meanwhile) {
            recovery->request(letter == QLatin1Char('a') ? Unlock::ask : Unlock::never);
        }
        QTest::qWait(50);
        QCOMPARE(r.threads, 1);

        r.keyring.release();
        QTRY_COMPARE(r.keyring.asked(), (std::vector<Unlock>{Unlock::never, next}));
        QTRY_COMPARE(r.missing.size(), std::size_t(2));
        QVERIFY(!recovery->waiting_for_first_answer(r.list[0]));
        QTest::qWait(100);
        QCOMPARE(r.threads, 2);
        QVERIFY(r.recovered.empty());
    }

    // No more rounds once stopped; the answer of the round still running is dropped.
    void a_stopped_recovery_drops_the_answer_on_its_way() {
        Recovery r;
        r.list = {unrecovered("late.orvanta.test")};
        r.keyring.keep(r.list[0].sealed_token(), "tok-late");
        r.keyring.open();
        r.keyring.hold();
        auto recovery = r.make(std::chrono::milliseconds(50));
        recovery->request(Unlock::never);
        QTRY_COMPARE(r.keyring.asked().size(), std::size_t(1));
        recovery->stop();
        r.keyring.release();
        QTest::qWait(300);
        QVERIFY(r.recovered.empty());
        QVERIFY(r.list[0].awaits_token());
        recovery->request(Unlock::ask);
        emit r.watch->changed();
        QTest::qWait(100);
        QCOMPARE(r.keyring.asked().size(), std::size_t(1));
    }

    // A round whose thread the system refuses counts as one the keyring did not answer: the
    // entry is missing, and the retry tries again.
    void a_round_without_a_thread_is_tried_again() {
        Recovery r;
        r.list = {unrecovered("late.orvanta.test")};
        r.keyring.keep(r.list[0].sealed_token(), "tok-late");
        r.keyring.open();
        r.fail_threads = true;
        auto recovery = r.make(std::chrono::milliseconds(100));
        recovery->request(Unlock::never);
        QCOMPARE(r.missing, std::vector<std::string>{"late.orvanta.test"});
        QVERIFY(!recovery->waiting_for_first_answer(r.list[0]));
        r.fail_threads = false;
        QTRY_COMPARE(r.recovered, std::vector<std::string>{"late.orvanta.test"});
        QCOMPARE(r.list[0].token(), std::string("tok-late"));
    }
};

QTEST_MAIN(TestTokenRecovery)
#include "test_token_recovery.moc"
