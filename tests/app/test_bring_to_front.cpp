// What the running copy does when another start hands over to it: its window comes back from
// the tray, from the task bar and from both at once, and stays gone once the program is quitting.
#include <QTest>

#include "app/app.h"
#include "app_fixture.h"
#include "views/theme.h"

namespace orvanta {

class TestBringToFront : public QObject {
    Q_OBJECT

    struct Fixture {
        std::shared_ptr<testing::MemoryListStorage> storage =
            std::make_shared<testing::MemoryListStorage>();
        // A desktop with a tray, where closing hides the window.
        std::shared_ptr<testing::RecordingDesktop> desktop =
            std::make_shared<testing::RecordingDesktop>();
        SubdomainList& stored = storage->stored;
        int& quits = desktop->quits;

        AppOptions options() { return testing::memory_app_options(storage, desktop); }
    };

  private slots:
    void initTestCase() { register_theme(*qApp); }

    void the_window_comes_back_data() {
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("in_tray");
        QTest::newRow("shown") << false << false;
        QTest::newRow("in the tray") << false << true;
        QTest::newRow("minimised") << true << false;
        QTest::newRow("minimised, then into the tray") << true << true;
    }

    void the_window_comes_back() {
        QFETCH(bool, minimised);
        QFETCH(bool, in_tray);
        Fixture f;
        f.stored.push_back(SubdomainEntry::create("casa", "casa.orvanta.test", "tok"));
        App app(f.options());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        if (minimised) app.showMinimized();
        if (in_tray) app.close();  // the dashboard with a saved entry hides to the tray
        QCOMPARE(app.isVisible(), !in_tray);

        app.bring_to_front();
        QVERIFY(app.isVisible());
        QVERIFY(!app.isMinimized());
        QCOMPARE(f.quits, 0);
    }

    void a_quitting_window_stays_gone() {
        Fixture f;  // no saved entry: the login view, where closing quits
        App app(f.options());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.close();
        QCOMPARE(f.quits, 1);

        app.bring_to_front();
        QVERIFY(!app.isVisible());
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestBringToFront)
#include "test_bring_to_front.moc"
