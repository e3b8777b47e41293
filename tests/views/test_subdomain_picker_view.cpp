// The picker driven as a user would, against a fake service on 127.0.0.1: the load and its end
// states, choosing, the panel link, "← Volver" while loading, and what never reaches the screen.
#include <curl/curl.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "service/service_session.h"
#include "support/fake_http_server.h"
#include "views/elided_label.h"
#include "views/outside_text.h"
#include "views/subdomain_picker_view.h"
#include "views/theme.h"
#include "views/wrapping_label.h"

using namespace orvanta;
using orvanta::testing::FakeHttpServer;

namespace {

// Exact status texts the tests compare with the view. FAILED ends in a full stop where
// DETAIL_PREFIX has a colon, so a bare failure can't pass for one that carries a reason: the plain
// text does not start with the prefix.
const QString LOADING = QStringLiteral("Cargando…");
const QString FAILED = QStringLiteral("No se pudo cargar la lista.");
const QString DETAIL_PREFIX = QStringLiteral("No se pudo cargar la lista: ");
const QString NO_SUBDOMAINS = QStringLiteral(
    "Todavía no tienes ningún subdominio DNS dinámico. Créalo en el panel web y vuelve a abrir "
    "esta app.");
const QString ALL_SYNCED = QStringLiteral("Ya estás sincronizando todos tus subdominios.");

// Builds one JSON object of a listing. The name is the part before the first dot, so
// "casa.orvanta.test" gives "casa", and without a token the value is "tok-" plus the fqdn. Values
// go in unescaped, so pass none with quotes or backslashes.
QByteArray element(const QString& fqdn, const QString& token = {}) {
    const QString name = fqdn.section(QLatin1Char('.'), 0, 0);
    const QString secret = token.isEmpty() ? QStringLiteral("tok-") + fqdn : token;
    return QStringLiteral(R"({"name":"%1","fqdn":"%2","token":"%3"})")
        .arg(name, fqdn, secret)
        .toUtf8();
}

// Wraps the elements in a successful reply, keeping order and duplicates; the row-order and
// listed-twice cases rely on both. An empty list gives "subdomains":[].
QByteArray listing(const QStringList& fqdns) {
    QByteArrayList elements;
    for (const QString& fqdn : fqdns) elements << element(fqdn);
    return R"({"ok":true,"subdomains":[)" + elements.join(',') + "]}";
}

// The saved names in the form the view takes. Order and repeats vanish in the set, and its strings
// compare byte by byte, so "Casa.t" and "casa.t" stay two names.
std::set<std::string> fqdn_set(const QStringList& fqdns) {
    std::set<std::string> set;
    for (const QString& fqdn : fqdns) set.insert(fqdn.toStdString());
    return set;
}

// The main window stand-in: 440 × 520 like the real one, with the view filling it.
struct Picker {
    // Owns the view as its Qt parent. A QWidget can't be copied, so neither can a Picker, which
    // keeps the `this` captured by the callbacks valid.
    QWidget window;
    // Turns null by itself when the view is deleted, which is how tests see that a callback
    // destroyed it. The finders below dereference it without a check, so they may be called just
    // while the view lives.
    QPointer<SubdomainPickerView> view;
    std::vector<ListedSubdomain> selected;
    int back_presses = 0;
    // Run inside a callback, as the main window replaces the view from there.
    std::function<void()> on_callback;

    // The load is already under way, or has already failed, when this returns: tests read the
    // status straight afterwards without running the event loop. The start argument decides how
    // the loading function gets its thread, so a test can make that step fail.
    Picker(std::shared_ptr<ServiceSession> session, const std::string& base_url,
           const QStringList& saved = {}, ThreadStart start = start_detached_thread) {
        window.resize(440, 520);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SubdomainPickerView(
            &window, std::move(session),
            [this](const ListedSubdomain& chosen) {
                // Copied before on_callback runs, because that may delete the view and with it
                // whatever the reference points into. Nothing here touches the view afterwards.
                selected.push_back(chosen);
                if (on_callback) on_callback();
            },
            [this] {
                ++back_presses;
                if (on_callback) on_callback();
            },
            fqdn_set(saved), base_url, std::move(start));
        layout->addWidget(view);
        window.show();
    }

    template <typename T>
    T* find(const char* name) const {
        // Searches the whole tree below the view by object name and gives null when nothing
        // matches. status() and press_back() use the result directly, so they need the widget to
        // exist.
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QString status() const { return find<QLabel>("status_label")->text(); }
    QWidget* list_frame() const { return find<QWidget>("list_frame"); }

    // Reads text(), which keeps the full host name even when the label paints an elided one, so
    // long names compare equal here. The order is that of the frame's children, which tests match
    // against the order of the listing.
    QStringList rows() const {
        QStringList fqdns;
        for (QLabel* label : list_frame()->findChildren<QLabel*>(QStringLiteral("fqdn_label"))) {
            fqdns << label->text();
        }
        return fqdns;
    }
    QList<QPushButton*> choose_buttons() const {
        return list_frame()->findChildren<QPushButton*>(QStringLiteral("choose_button"));
    }
    // Null when the view shows no link, so tests use it as a presence check as well.
    QLabel* panel_link() const { return list_frame()->findChild<QLabel*>("panel_link"); }
    void press_back() const { QTest::mouseClick(find<QPushButton>("back_button"), Qt::LeftButton); }
};

// Collects the URLs the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    // Must stay a slot with this name: QDesktopServices finds the handler by the string "open"
    // through the meta-object.
    void open(const QUrl& url) { opened << url; }
};

// Every text a widget puts on screen or hands to assistive technology.
QStringList visible_texts(const QWidget* root) {
    QStringList texts;
    // findChildren descends through all levels but leaves out the root itself, so the texts are
    // those of the widgets inside it. Hidden widgets are included too.
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        texts << widget->accessibleName() << widget->accessibleDescription() << widget->toolTip()
              << widget->statusTip() << widget->whatsThis() << widget->windowTitle();
        // text() exists in neither QWidget nor a common base of labels and buttons, so each kind
        // needs its own cast. QAbstractButton also covers buttons other than QPushButton.
        if (auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
    }
    return texts;
}

}  // namespace

// Each test makes its own session and Picker, and a server of its own where one is needed, so no
// state passes between tests. Replies reach the view through the event loop, hence the QTRY macros
// after a load; plain QCOMPARE follows where the change is complete when the call returns. A slot
// named with the suffix _data supplies the rows for the slot without it.
class TestSubdomainPickerView : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Global set-up comes before any loading thread exists, since libcurl does not promise
        // that it is thread-safe in every build. It runs once here and is paired with
        // cleanupTestCase().
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        register_theme(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }
    void cleanupTestCase() { curl_global_cleanup(); }

    // Inspects the view in two phases: first with the reply held back, when the frame must hold no
    // widget at all, then after the release, when the row appears.
    void builds_its_layout_while_loading() {
        FakeHttpServer server;
        server.on(FakeHttpServer::GET, "/api/subdomains",
                  [&server](const auto&, httplib::Response& response) {
                      // Blocks the server's handler until release_stalled(), so the loading state
                      // lasts as long as the checks need rather than depending on how fast the
                      // reply comes.
                      server.stall_until_released();
                      response.set_content(listing({"a.t"}).toStdString(), "application/json");
                  });
        auto session = std::make_shared<ServiceSession>();
        Picker picker(session, server.base_url());

        QCOMPARE(picker.status(), LOADING);
        QVERIFY(picker.list_frame()->findChildren<QWidget*>().isEmpty());
        QCOMPARE(style_of(picker.find<QLabel>("status_label")), QStringLiteral("secondary"));
        auto* title = picker.find<QLabel>("title_label");
        QCOMPARE(title->text(), QStringLiteral("Elige qué subdominio sincronizar"));
        QCOMPARE(title->font(), FONT_TITLE());
        auto* back = picker.find<QPushButton>("back_button");
        QCOMPARE(back->text(), QStringLiteral("← Volver"));
        QCOMPARE(style_of(back), QStringLiteral("secondary-outline"));
        QVERIFY(picker.view->findChildren<QWidget*>(QStringLiteral("brand_header")).isEmpty());

        QVERIFY(server.wait_for_requests(1));
        server.release_stalled();
        QTRY_COMPARE(picker.rows(), QStringList{"a.t"});
        // One request after the row has appeared shows that opening the view loads once. The exact
        // target also rules out a query string.
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests.front().target),
                 QStringLiteral("/api/subdomains"));
    }

    // "← Volver" while loading leaves at once; the late result of that load reaches no view, and
    // a picker opened again loads anew and shows only its own result.
    void back_while_loading() {
        FakeHttpServer server;
        // Atomic because handlers run on the server's threads, and here two requests are open at
        // the same time.
        std::atomic<int> served{0};
        server.on(FakeHttpServer::GET, "/api/subdomains",
                  [&](const auto&, httplib::Response& response) {
                      // The number is taken on arrival, before the stall, so the first load is
                      // bound to "first.t" and the second to "second.t" whichever reply finishes
                      // first. A row named "first.t" in the second view would mean the old load
                      // had reached it.
                      const QString fqdn =
                          ++served == 1 ? QStringLiteral("first.t") : QStringLiteral("second.t");
                      server.stall_until_released();
                      response.set_content(listing({fqdn}).toStdString(), "application/json");
                  });
        auto session = std::make_shared<ServiceSession>();

        auto first = std::make_unique<Picker>(session, server.base_url());
        QVERIFY(server.wait_for_requests(1));
        // Deletes the view while its own button's click is still being handled, as the main window
        // does. The Picker and its window live on, so back_presses can still be read.
        first->on_callback = [&first] { delete first->view; };
        first->press_back();
        QCOMPARE(first->back_presses, 1);
        QVERIFY(first->view.isNull());
        // The view is gone, but its load still holds its own share of the session.
        QCOMPARE(session.use_count(), 2L);

        // Opened while the first load is still stalled. The session then has four holders: the
        // test, this view and two loads. Once the replies are released both loads let go, and the
        // count falls to the 2 awaited below.
        Picker second(session, server.base_url());
        QCOMPARE(second.status(), LOADING);
        QVERIFY(server.wait_for_requests(2));
        server.release_stalled();
        // Both loads have ended: only this test and the second view hold the session.
        QTRY_COMPARE(session.use_count(), 2L);
        QTRY_COMPARE(second.rows(), QStringList{"second.t"});
        QCOMPARE(second.status(), QString());
    }

    // with_detail selects the comparison: false wants the status exactly as given, true wants it
    // as a prefix with more text after it, because the reason's wording is not fixed here.
    void end_states_data() {
        QTest::addColumn<int>("http_status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("status");  // the exact status line, or the start of it
        QTest::addColumn<bool>("with_detail");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("link");

        // A saved name does not turn an empty listing into "all synced": having nothing listed is
        // told apart from having everything listed already saved.
        QTest::newRow("no subdomains member")
            << 200 << QByteArray(R"({"ok":true})") << QStringList{"old.t"} << NO_SUBDOMAINS << false
            << QStringList{} << true;
        QTest::newRow("empty subdomains")
            << 200 << QByteArray(R"({"ok":true,"subdomains":[]})") << QStringList{} << NO_SUBDOMAINS
            << false << QStringList{} << true;
        QTest::newRow("every listed fqdn saved")
            << 200 << listing({"a.t", "b.t"}) << QStringList{"b.t", "a.t"} << ALL_SYNCED << false
            << QStringList{} << false;
        // Names are matched with case. "nas.orvanta.test" is saved and drops out, while
        // "Casa.orvanta.test" differs from the saved "casa.orvanta.test" in one letter and keeps
        // its row.
        QTest::newRow("case-only difference offered")
            << 200 << listing({"Casa.orvanta.test", "nas.orvanta.test"})
            << QStringList{"casa.orvanta.test", "nas.orvanta.test"} << QString() << false
            << QStringList{"Casa.orvanta.test"} << false;
        // Of b, a, c, a only the saved c goes. The rest stays as b, a, a, so the view neither
        // sorts nor merges duplicates.
        QTest::newRow("listed twice, two rows, service order")
            << 200 << listing({"b.t", "a.t", "c.t", "a.t"}) << QStringList{"c.t"} << QString()
            << false << QStringList{"b.t", "a.t", "a.t"} << false;
        // The body decides, not the HTTP status: here a 500 still shows the service's own error
        // text, and in the next case a 503 with a valid listing still shows its row.
        QTest::newRow("error status with the body's error")
            << 500 << QByteArray(R"({"ok":false,"error":"La sesión ha caducado"})") << QStringList{}
            << QStringLiteral("La sesión ha caducado") << false << QStringList{} << false;
        QTest::newRow("error status with a listing")
            << 503 << listing({"a.t"}) << QStringList{} << QString() << false << QStringList{"a.t"}
            << false;
        // An error that is present but empty is shown as an empty line. A missing one, in the next
        // case, falls back to the general failure text.
        QTest::newRow("empty error text")
            << 200 << QByteArray(R"({"ok":false,"error":""})") << QStringList{} << QString()
            << false << QStringList{} << false;
        QTest::newRow("no error member") << 401 << QByteArray(R"({"ok":false})") << QStringList{}
                                         << FAILED << false << QStringList{} << false;
        QTest::newRow("markup in the error shown as text")
            << 200 << QByteArray(R"({"ok":false,"error":"<b>Cuenta</b> & <i>otra</i>"})")
            << QStringList{} << QStringLiteral("<b>Cuenta</b> & <i>otra</i>") << false
            << QStringList{} << false;
        // A member of the wrong type counts as a failure, unlike a missing member, which means
        // there are no subdomains.
        QTest::newRow("subdomains of another type")
            << 200 << QByteArray(R"({"ok":true,"subdomains":{"fqdn":"a.t"}})") << QStringList{}
            << FAILED << false << QStringList{} << false;
        // Valid JSON of the wrong shape gives the plain failure text. The HTML page in the next
        // case can't be parsed at all, and there a reason follows the prefix.
        QTest::newRow("body not an object")
            << 200 << QByteArray("[" + element("a.t") + "]") << QStringList{} << FAILED << false
            << QStringList{} << false;
        QTest::newRow("html error page")
            << 502 << QByteArray("<html><body>Bad gateway</body></html>") << QStringList{}
            << DETAIL_PREFIX << true << QStringList{} << false;
    }
    void end_states() {
        QFETCH(int, http_status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, saved);
        QFETCH(QString, status);
        QFETCH(bool, with_detail);
        QFETCH(QStringList, rows);
        QFETCH(bool, link);

        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", http_status, body.toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url(), saved);

        // Waits for the status to change rather than for some text, because an empty status is a
        // valid end state when rows are shown.
        QTRY_VERIFY(picker.status() != LOADING);
        if (with_detail) {
            // The size check asks for a reason after the prefix; startsWith alone would accept a
            // line that ends at the colon.
            QVERIFY2(picker.status().startsWith(status) && picker.status().size() > status.size(),
                     qPrintable(picker.status()));
        } else {
            QCOMPARE(picker.status(), status);
        }
        // Rows and the link come with the same posted call as the status text.
        QCOMPARE(picker.rows(), rows);
        QCOMPARE(picker.choose_buttons().size(), rows.size());
        QCOMPARE(picker.panel_link() != nullptr, link);
        // Texts from the service are shown as they are, never read as markup.
        QCOMPARE(picker.find<QLabel>("status_label")->textFormat(), Qt::PlainText);
        QCOMPARE(style_of(picker.find<QLabel>("status_label")), QStringLiteral("secondary"));
        if (link) {
            // The link sits above the status line that explains it.
            auto* status_label = picker.find<QLabel>("status_label");
            // Both positions are converted to window coordinates, since the link lies inside the
            // list frame and the label does not. A smaller y is higher up.
            QVERIFY(picker.panel_link()->mapTo(&picker.window, QPoint(0, 0)).y() <
                    status_label->mapTo(&picker.window, QPoint(0, 0)).y());
        }
        // Whatever the end state, "← Volver" is the way on.
        picker.press_back();
        QCOMPARE(picker.back_presses, 1);
        QVERIFY(picker.selected.empty());
    }

    void choosing_hands_on_the_listed_subdomain() {
        FakeHttpServer server;
        // "casa.t" is listed twice with different tokens, so the token is what tells which row was
        // pressed. A view that looked the entry up by name could hand on the first one.
        const QByteArray body = R"({"ok":true,"subdomains":[)" + element("casa.t", "tok-1") + "," +
                                element("nas.t", "tok-2") + "," + element("casa.t", "tok-3") + "]}";
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, body.toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_COMPARE(picker.rows(), (QStringList{"casa.t", "nas.t", "casa.t"}));

        const QList<QPushButton*> buttons = picker.choose_buttons();
        for (QPushButton* button : buttons) {
            QCOMPARE(button->text(), QStringLiteral("Sincronizar este"));
            QCOMPARE(button->accessibleName(), button->text());
            QCOMPARE(style_of(button), QStringLiteral("primary"));
        }
        for (QLabel* fqdn : picker.list_frame()->findChildren<QLabel*>("fqdn_label")) {
            QCOMPARE(fqdn->font(), FONT_MONO());
            QCOMPARE(fqdn->textFormat(), Qt::PlainText);
        }

        // Index 2 is the second "casa.t" and must give "tok-3". The click on index 1 afterwards
        // goes back up the list and shows that each button is bound to its own entry.
        QTest::mouseClick(buttons.at(2), Qt::LeftButton);
        QCOMPARE(picker.selected.size(), std::size_t(1));
        // The outer parentheses keep the commas of the braced value from being read as separate
        // macro arguments.
        QVERIFY((picker.selected.back() == ListedSubdomain{"casa", "casa.t", "tok-3"}));
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QCOMPARE(picker.selected.size(), std::size_t(2));
        QVERIFY((picker.selected.back() == ListedSubdomain{"nas", "nas.t", "tok-2"}));

        // The view changes nothing itself: the main window decides what follows.
        QCOMPARE(picker.status(), QString());
        QCOMPARE(picker.rows().size(), 3);
        for (QPushButton* button : picker.choose_buttons()) QVERIFY(button->isEnabled());
        QCOMPARE(picker.back_presses, 0);
    }

    // The main window destroys the view from inside either callback.
    void callbacks_may_destroy_the_view_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("choose") << QStringLiteral("choose_button");
        QTest::newRow("back") << QStringLiteral("back_button");
    }
    // The deletion happens inside the callback, so the click handler returns into a view that no
    // longer exists. The test passes if neither the view nor its button uses its own members after
    // the call.
    void callbacks_may_destroy_the_view() {
        QFETCH(QString, button);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, listing({"a.t"}).toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_COMPARE(picker.rows(), QStringList{"a.t"});
        picker.on_callback = [&picker] { delete picker.view; };

        QTest::mouseClick(picker.view->findChild<QPushButton*>(button), Qt::LeftButton);
        QVERIFY(picker.view.isNull());
        if (button == QLatin1String("choose_button")) {
            QCOMPARE(picker.selected.size(), std::size_t(1));
            // Read after the view is gone: the recorded subdomain is a copy that does not depend
            // on it.
            QCOMPARE(QString::fromStdString(picker.selected.front().token),
                     QStringLiteral("tok-a.t"));
            QCOMPARE(picker.back_presses, 0);
        } else {
            QCOMPARE(picker.back_presses, 1);
            QVERIFY(picker.selected.empty());
        }
    }

    void panel_link_opens_the_panel() {
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, R"({"ok":true})",
                     "application/json");
        UrlRecorder recorder;
        // The scheme is "http" because the panel address is built from the fake server's base URL.
        // With the handler set, the click ends in the recorder and no browser opens.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_VERIFY(picker.panel_link() != nullptr);

        QLabel* link = picker.panel_link();
        QCOMPARE(link->text(), QStringLiteral("Abrir panel web →"));
        QCOMPARE(style_of(link), QStringLiteral("info"));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        // A complete right click must open nothing. The left button below is pressed without a
        // release, so the link has to act on the press itself.
        QTest::mousePress(link, Qt::RightButton);
        QTest::mouseRelease(link, Qt::RightButton);
        QVERIFY(recorder.opened.isEmpty());
        QTest::mousePress(link, Qt::LeftButton);
        // Taken off before the comparison, because a failed QCOMPARE returns from the test at once
        // and would skip this line.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened,
                 QList<QUrl>{QUrl(QString::fromStdString(server.base_url() + "/panel"))});
    }

    void token_never_on_screen() {
        FakeHttpServer server;
        // Both tokens share a marker that one filter can find. "nas.t" is saved and gets no row,
        // yet its token was received as well, so it is searched for too.
        const QByteArray body = R"({"ok":true,"subdomains":[)" +
                                element("casa.t", "SECRET-casa-9f2") + "," +
                                element("nas.t", "SECRET-nas-41c") + "]}";
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, body.toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url(), {"nas.t"});
        QTRY_COMPARE(picker.rows(), QStringList{"casa.t"});
        // Choosing first proves that the token was loaded and handed on; its absence from the
        // texts then means it is kept off the screen, not that it never arrived.
        QTest::mouseClick(picker.choose_buttons().front(), Qt::LeftButton);
        QCOMPARE(QString::fromStdString(picker.selected.front().token),
                 QStringLiteral("SECRET-casa-9f2"));

        const QStringList texts = visible_texts(&picker.window);
        // Shows that the collection really reads the rows. With an empty list of texts the search
        // for the marker would succeed without proving anything.
        QVERIFY(texts.contains(QStringLiteral("casa.t")));
        QVERIFY2(texts.filter(QStringLiteral("SECRET")).isEmpty(),
                 qPrintable(texts.filter(QStringLiteral("SECRET")).join('|')));
    }

    void a_load_without_a_thread_fails_with_the_reason() {
        auto session = std::make_shared<ServiceSession>();
        // Throws the error std::thread throws when the system can't create a thread, and drops the
        // function unrun, so nothing is sent to the address given.
        Picker picker(session, "http://127.0.0.1:9", {}, [](std::function<void()>) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        // Checked without waiting: the exception is caught while the view is being built, and the
        // failure text is there before the event loop runs.
        QVERIFY2(picker.status().startsWith(DETAIL_PREFIX) &&
                     picker.status().size() > DETAIL_PREFIX.size(),
                 qPrintable(picker.status()));
        // The two holders are the test and the view. The share held for the load went away with
        // the function that was never run.
        QCOMPARE(session.use_count(), 2L);  // no thread holds it
        QVERIFY(picker.rows().isEmpty());
        picker.press_back();
        QCOMPARE(picker.back_presses, 1);
    }

    // A host name wider than the row is elided in its middle; the button stays in view.
    void a_long_fqdn_gives_way_to_its_button() {
        FakeHttpServer server;
        // 7 + 200 + 17 = 224 characters, far wider than a 440-pixel window. The distinct beginning
        // and end let the test see that the cut falls in the middle.
        const QString fqdn = QStringLiteral("inicio-") + QString(200, QLatin1Char('a')) +
                             QStringLiteral("-fin.orvanta.test");
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200,
                     listing({fqdn, QStringLiteral("b.t")}).toStdString(), "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_COMPARE(picker.rows(), (QStringList{fqdn, QStringLiteral("b.t")}));
        auto* label = picker.list_frame()->findChildren<ElidedLabel*>("fqdn_label").at(0);
        QPushButton* choose = picker.choose_buttons().at(0);
        // Once the rows are laid out.
        QTRY_VERIFY2(label->shown_text().startsWith(QStringLiteral("inicio-a")) &&
                         label->shown_text().endsWith(QStringLiteral("orvanta.test")),
                     qPrintable(label->shown_text()));
        QVERIFY(label->is_elided());
        // The 440 × 520 window less 28 pixels on each side leaves 384 × 464. A button pushed out
        // by the long name would no longer fit inside.
        const QRect inside = picker.window.rect().adjusted(28, 28, -28, -28);
        QVERIFY(
            inside.contains(QRect(choose->mapTo(&picker.window, QPoint(0, 0)), choose->size())));
        QCOMPARE(label->accessibleName(), fqdn);
        QVERIFY(label->toolTip().contains(fqdn));
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(QString::fromStdString(picker.selected.at(0).fqdn), fqdn);
    }

    // However long the service's error, the status line shows its beginning at once, within a
    // few lines, and the whole text in its tooltip.
    void a_huge_error_is_cut_with_the_whole_in_the_tooltip_data() {
        QTest::addColumn<QString>("error");
        // Half a megabyte: a whole megabyte would pass the cap on JSON replies.
        QTest::newRow("one line of half a megabyte") << QString(1 << 19, QLatin1Char('e'));
        // Text of 15 characters repeated 400 times makes 6000, with spaces to break at. The first
        // case has no place to break, and the next has short lines but 300 of them, so a limit on
        // characters and one on lines are both put to use.
        QTest::newRow("many words") << QStringLiteral("servicio caído ").repeated(400);
        QTest::newRow("many lines") << QStringLiteral("línea\\n").repeated(300);  // JSON escapes
    }
    void a_huge_error_is_cut_with_the_whole_in_the_tooltip() {
        QFETCH(QString, error);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200,
                     QStringLiteral(R"({"ok":false,"error":"%1"})").arg(error).toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_VERIFY(picker.status() != LOADING);
        auto* status = picker.find<QLabel>("status_label");
        const QString shown = status->text();
        // The service's JSON carries a backslash and an n, which parsing turns into one line
        // break. The same replacement here gives the text as the view receives it.
        const QString whole = QString(error).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        // The extra one is the ellipsis added after the cut. The next check removes it with
        // chopped(1) and requires the rest to be an unchanged beginning of the error.
        QVERIFY(shown.size() <= MAX_SHOWN_CHARACTERS + 1);
        QVERIFY(whole.startsWith(shown.chopped(1)));
        // The number of lines is the height the wrapped text needs divided by the line spacing,
        // rounded down: 60 pixels at a spacing of 20 would be 3 lines.
        const int lines = qobject_cast<WrappingLabel*>(status)->text_height() /
                          status->fontMetrics().lineSpacing();
        QVERIFY2(lines >= 2 && lines <= 8, qPrintable(QString::number(lines)));
        QCOMPARE(status->toolTip(), plain_tooltip(whole));
        auto* back = picker.find<QPushButton>("back_button");
        const QRect inside = picker.window.rect().adjusted(28, 28, -28, -28);
        QTRY_VERIFY(
            inside.contains(QRect(back->mapTo(&picker.window, QPoint(0, 0)), back->size())));
    }

    // The scroll bar takes no room from the rows: their buttons end at the view's content edge
    // whether the list scrolls or not.
    void the_buttons_keep_their_right_edge_when_the_list_scrolls_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("two rows") << 2 << false;
        QTest::newRow("forty rows") << 40 << true;
    }
    void the_buttons_keep_their_right_edge_when_the_list_scrolls() {
        QFETCH(int, rows);
        QFETCH(bool, scrolls);
        QStringList fqdns;
        for (int i = 0; i < rows; ++i) fqdns << QStringLiteral("equipo-%1.orvanta.test").arg(i);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, listing(fqdns).toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_COMPARE(picker.choose_buttons().size(), rows);
        auto* bar = picker.find<QScrollArea>("list_scroll")->verticalScrollBar();
        QTRY_COMPARE(bar->isVisible(), scrolls);
        const auto right_edge = [&picker] {
            // Looked up on each call, so repeated tries measure the button's current place. It
            // needs at least one row, which the wait for the buttons has ensured.
            QPushButton* first = picker.choose_buttons().front();
            // QRect::right() is left + width - 1, the last column the button covers. That is why
            // the expected edge below also has a 1 subtracted.
            return QRect(first->mapTo(&picker.window, QPoint(0, 0)), first->size()).right();
        };
        // The layout settles over a few event loop turns after the rows arrive.
        QTRY_COMPARE(right_edge(), 440 - VIEW_PADDING - 1);
        if (scrolls) {
            // The bar must lie wholly between the buttons and the window's edge. Columns run from
            // 0 to 439, so a right side below 440 is still inside.
            const QRect bar_rect(bar->mapTo(&picker.window, QPoint(0, 0)), bar->size());
            QVERIFY(bar_rect.left() > right_edge());
            QVERIFY(bar_rect.right() < 440);
        }
    }

    void enter_presses_the_focused_button_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enter_presses_the_focused_button() {
        QFETCH(int, key);
        // A real keypad key arrives with this modifier, so the simulated one carries it too.
        const Qt::KeyboardModifiers keypad =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200,
                     listing({"casa.t", "nas.t"}).toStdString(), "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        // A widget can hold the keyboard focus just in an active window; without this wait the
        // focus checks below could fail for reasons outside the view.
        QVERIFY(QTest::qWaitForWindowActive(&picker.window));
        QTRY_COMPARE(picker.choose_buttons().size(), 2);
        // The second row is used so that a default button answering Enter in place of the focused
        // one would give "casa.t" and fail the test.
        QPushButton* second = picker.choose_buttons().at(1);
        second->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), second);
        // Sent to whatever has the focus, as a key press is.
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), keypad);
        QCOMPARE(picker.selected.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(picker.selected.back().fqdn), QStringLiteral("nas.t"));

        auto* back = picker.find<QPushButton>("back_button");
        back->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), back);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key(key), keypad);
        QCOMPARE(picker.back_presses, 1);
    }

    // Inside the fixed 440 × 520 window: long texts wrap, a long list scrolls, and "← Volver"
    // stays fully in view.
    void back_stays_reachable_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("scrolls");

        QStringList many;
        for (int i = 0; i < 40; ++i) many << QStringLiteral("equipo-%1.orvanta.test").arg(i);
        QTest::newRow("forty rows") << listing(many) << true;
        QTest::newRow("no-subdomain explanation") << QByteArray(R"({"ok":true})") << false;
        // Mixes wrapped sentences with a run of 150 letters that has no space, so the label must
        // also cope with a word that may be wider than a line.
        const QString long_error =
            QStringLiteral(
                "El servicio no está disponible en este momento por tareas de "
                "mantenimiento programadas. ")
                .repeated(6) +
            QStringLiteral("x").repeated(150);
        QTest::newRow("long error")
            << QStringLiteral(R"({"ok":false,"error":"%1"})").arg(long_error).toUtf8() << false;
    }
    void back_stays_reachable() {
        QFETCH(QByteArray, body);
        QFETCH(bool, scrolls);
        FakeHttpServer server;
        server.reply(FakeHttpServer::GET, "/api/subdomains", 200, body.toStdString(),
                     "application/json");
        Picker picker(std::make_shared<ServiceSession>(), server.base_url());
        QTRY_VERIFY(picker.status() != LOADING);

        // The layout settles over a few event loop turns after the rows arrive.
        const QRect inside = picker.window.rect().adjusted(28, 28, -28, -28);
        const auto rect_in_window = [&picker](const QWidget* widget) {
            return QRect(widget->mapTo(&picker.window, QPoint(0, 0)), widget->size());
        };
        auto* scroll = picker.find<QScrollArea>("list_scroll");
        // A maximum above 0 means the rows are taller than the viewport. Waiting for it also lets
        // the layout settle before positions are measured.
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum() > 0, scrolls);
        auto* back = picker.find<QPushButton>("back_button");
        QVERIFY(back->isVisible());
        QTRY_VERIFY(inside.contains(rect_in_window(back)));
        auto* status = picker.find<QLabel>("status_label");
        QTRY_VERIFY(inside.contains(rect_in_window(status)));
        // The forty-row case ends with an empty status, which has no text to measure.
        if (!status->text().isEmpty()) {
            // Wrapped into as many lines as its width needs rather than cut at the window's edge,
            // whatever the fonts make of the text.
            const auto* wrapping = qobject_cast<WrappingLabel*>(status);
            QVERIFY(wrapping != nullptr);
            QTRY_VERIFY(status->contentsRect().height() >= wrapping->text_height());
            // Either the text takes more than one line or its single line fits the width. A long
            // text left on one line and cut at the edge meets neither condition.
            QVERIFY(wrapping->text_height() > status->fontMetrics().height() ||
                    status->fontMetrics().horizontalAdvance(status->text()) <=
                        status->contentsRect().width());
        }
        if (scrolls) {
            QPushButton* last = picker.choose_buttons().back();
            // The last row starts outside the viewport. It has to be scrolled in before the click,
            // and the following check confirms that the whole button is visible, in the viewport's
            // own coordinates.
            scroll->ensureWidgetVisible(last);
            QApplication::processEvents();
            const QRect viewport(QPoint(0, 0), scroll->viewport()->size());
            QVERIFY(viewport.contains(
                QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size())));
            QTest::mouseClick(last, Qt::LeftButton);
            // Names are numbered from 0, so the last of forty is 39.
            QCOMPARE(QString::fromStdString(picker.selected.back().fqdn),
                     QStringLiteral("equipo-39.orvanta.test"));
        }
    }
};

// Creates the QApplication that the widgets need and runs the slots. The include after it brings
// in the meta-object code for the two Q_OBJECT classes defined in this source; without it they
// would not link.
QTEST_MAIN(TestSubdomainPickerView)
#include "test_subdomain_picker_view.moc"
