// The browser of Google's sign-in is opened on the UI thread: the flow runs on its attempt's own
// thread and hands the opening over through the login view's posted calls, then waits for the
// answer. The desktop's opener is QDesktopServices, intercepted here by URL handlers that note
// the thread they run on.
#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "model/posted_calls.h"
#include "service/google_sign_in.h"
#include "views/login_view.h"
#include "views/wrapping_label.h"

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

const QString TEXT_NO_BROWSER =
    QStringLiteral("No se pudo abrir el navegador para entrar con Google.");
const QString TEXT_CANCELLED = QStringLiteral("Has cancelado el inicio de sesión con Google.");

// Google's redirect after the user cancelled, sent the way a browser sends it.
void visit_as_cancelled(const QUrl& authorization) {
    const QUrlQuery query(authorization);
    const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const QByteArray state = query.queryItemValue(QStringLiteral("state")).toLatin1();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost),
                         static_cast<quint16>(redirect.port()));
    if (!socket.waitForConnected(5000)) return;
    socket.write("GET /?error=access_denied&state=" + state +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    socket.waitForBytesWritten(5000);
    while (socket.waitForReadyRead(5000)) socket.readAll();
}

}  // namespace

// Stands in for the desktop's browser for http and https URLs.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    UrlRecorder() {
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlRecorder() override {
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
        if (_browser.joinable()) _browser.join();
    }

    // Also plays the user who cancels at Google, on a thread of its own as a browser would.
    bool cancel_at_google = false;
    QList<QUrl> urls;
    // For each URL: whether it was opened on the UI thread.
    QList<bool> on_ui_thread;

  public slots:
    void open(const QUrl& url) {
        urls.append(url);
        on_ui_thread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        if (cancel_at_google) _browser = std::thread([url] { visit_as_cancelled(url); });
    }

  private:
    std::thread _browser;
};

// Swallows the posted calls' wake-up while it is installed, so that a call that a thread posted
// stays queued, unrun, however long the event loop runs.
class WakeUpCatcher : public QObject {
  public:
    std::atomic<bool> caught = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MetaCall) return false;
        caught = true;
        return true;
    }
};

// The flow's run on a thread of its own, as the login view runs it.
class FlowThread {
  public:
    explicit FlowThread(BrowserOpener opener) {
        _thread = std::thread([this, opener = std::move(opener)] {
            QString text;
            try {
                GoogleLoginOptions options;
                options.auth_endpoint = "https://accounts.example/o/oauth2/v2/auth";
                options.token_endpoint = "http://127.0.0.1:9/token";
                GoogleSignIn("client.apps.example", "s3cret", options).google_login(opener);
            } catch (const GoogleLoginError& error) {
                text = QString::fromUtf8(error.what());
            }
            std::lock_guard lock(_mutex);
            _error = text;
        });
    }
    ~FlowThread() { _thread.join(); }

    std::optional<QString> error() {
        std::lock_guard lock(_mutex);
        return _error;
    }

  private:
    std::mutex _mutex;
    std::optional<QString> _error;
    std::thread _thread;
};

class TestGoogleBrowserOpening : public QObject {
    Q_OBJECT

  private slots:
    void opens_on_the_ui_thread_data();
    void opens_on_the_ui_thread();
    void receiver_gone_ends_the_wait_data();
    void receiver_gone_ends_the_wait();
    void unanswered_opening_is_given_up();
    void login_view_opens_google_on_the_ui_thread();
};

void TestGoogleBrowserOpening::opens_on_the_ui_thread_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("opened") << QByteArray("https://accounts.example/auth?state=a-b_c") << true;
    // The desktop's opener refuses a URL that is not well-formed (and has no handler for it).
    QTest::newRow("not opened") << QByteArray("no-browser-for-this://[unclosed/auth") << false;
}

// The answer reaches the thread that asked, and the opening itself ran on the UI thread.
void TestGoogleBrowserOpening::opens_on_the_ui_thread() {
    QFETCH(QByteArray, url);
    QFETCH(bool, opened);
    UrlRecorder browser;
    QObject owner;
    auto* calls = new PostedCalls(&owner);
    const BrowserOpener opener = browser_opener_on_ui_thread(calls->inbox(), 30s);

    std::atomic<int> answer = -1;
    std::thread asking([&] { answer = opener(url.toStdString()) ? 1 : 0; });
    QTRY_VERIFY_WITH_TIMEOUT(answer != -1, 20000);
    asking.join();

    QCOMPARE(answer == 1, opened);
    QCOMPARE(browser.urls.size(), opened ? 1 : 0);
    if (opened) {
        QCOMPARE(browser.urls.first().toEncoded(), url);
        QVERIFY(browser.on_ui_thread.first());
    }
}

void TestGoogleBrowserOpening::receiver_gone_ends_the_wait_data() {
    QTest::addColumn<bool>("gone_first");
    QTest::newRow("gone before the flow asks") << true;
    QTest::newRow("gone while the opening waits to run") << false;
}

// A login view that goes while its Google attempt asks for the browser: the attempt ends at once
// with the browser's failure text, not after the whole wait for the browser.
void TestGoogleBrowserOpening::receiver_gone_ends_the_wait() {
    QFETCH(bool, gone_first);
    UrlRecorder browser;
    auto owner = std::make_unique<QObject>();
    auto* calls = new PostedCalls(owner.get());
    WakeUpCatcher catcher;
    calls->installEventFilter(&catcher);
    const BrowserOpener opener = browser_opener_on_ui_thread(
        calls->inbox(), std::chrono::seconds(GOOGLE_LOGIN_TIMEOUT_SECONDS));
    if (gone_first) owner.reset();

    FlowThread flow(opener);
    if (!gone_first) {
        // The opening is posted and its wake-up delivered, yet the call has not run.
        QTRY_VERIFY_WITH_TIMEOUT(catcher.caught, 20000);
        QVERIFY(!flow.error().has_value());
        owner.reset();
    }

    QTRY_VERIFY_WITH_TIMEOUT(flow.error().has_value(), 20000);
    QCOMPARE(*flow.error(), TEXT_NO_BROWSER);
    QVERIFY(browser.urls.isEmpty());
}

// An answer that does not come within the limit counts as "not opened", and the opening is not
// made when the UI thread gets to it later: the flow has already closed its listener.
void TestGoogleBrowserOpening::unanswered_opening_is_given_up() {
    UrlRecorder browser;
    QObject owner;
    auto* calls = new PostedCalls(&owner);
    const BrowserOpener opener = browser_opener_on_ui_thread(calls->inbox(), 300ms);

    bool answer = true;
    // The UI thread runs no event loop meanwhile.
    std::thread([&] { answer = opener("https://accounts.example/auth"); }).join();
    QVERIFY(!answer);

    QTest::qWait(200);
    QVERIFY(browser.urls.isEmpty());
}

// The program's own path: "Entrar con Google" in a login view with the real flow opens Google's
// page on the UI thread, and the flow goes on to the browser's redirect.
void TestGoogleBrowserOpening::login_view_opens_google_on_the_ui_thread() {
    QTemporaryDir resources;
    QVERIFY(resources.isValid());
    {
        std::ofstream file(resources.filePath(QStringLiteral("google_client.json")).toStdString());
        file << R"({"installed":{"client_id":"client.apps.example","client_secret":"s3cret"}})";
    }
    const auto sign_in =
        std::make_shared<GoogleSignIn>(GoogleSignIn::load_client(resources.path().toStdString()));
    QVERIFY(sign_in->GOOGLE_LOGIN_AVAILABLE);
    UrlRecorder browser;
    browser.cancel_at_google = true;

    QWidget window;
    auto* window_calls = new PostedCalls(&window);
    LoginViewServices services;
    services.base_url = "http://127.0.0.1:9";
    auto* view = new LoginView(
        &window, window_calls->inbox(), [](std::shared_ptr<ServiceSession>) {}, sign_in, services);
    auto* google = view->findChild<QPushButton*>(QStringLiteral("google_button"));
    auto* status = view->findChild<WrappingLabel*>(QStringLiteral("error_label"));
    QVERIFY(google != nullptr && status != nullptr);
    window.show();

    QTest::mouseClick(google, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(status->text(), TEXT_CANCELLED, 20000);
    QVERIFY(google->isEnabled());
    QCOMPARE(browser.urls.size(), 1);
    QVERIFY2(browser.urls.first().toString().startsWith(
                 QString::fromStdString(GOOGLE_AUTH_ENDPOINT) + QLatin1Char('?')),
             qPrintable(browser.urls.first().toString()));
    QVERIFY(browser.on_ui_thread.first());
}

QTEST_MAIN(TestGoogleBrowserOpening)
#include "test_google_browser_opening.moc"
