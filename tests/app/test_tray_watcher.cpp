// The tray icon as a StatusNotifierItem (Qt's xcb platform under Xvfb, a private session bus:
// tests/support/desktop-session --x11) when the tray's watcher restarts, as a panel does. The
// watcher is a stand-in (tests/support/status_notifier_watcher_standin.py) that records every
// registration; restarted, it may refuse calls for a moment, as a watcher that owns its name
// before it has exported its object does. Whatever it did, the icon must end up registered with
// the new watcher, once, with its menu and tooltip.
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/tray_icon.h"
#include "support/desktop_standin.h"
#include "views/theme.h"

namespace orvanta {

using testing::DesktopStandIn;

namespace {

const QString WATCHER = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ITEM_INTERFACE = QStringLiteral("org.kde.StatusNotifierItem");
const QString ITEM_PATH = QStringLiteral("/StatusNotifierItem");
// Long enough for the icon to be made again after the watcher is ready, with room to spare.
constexpr int REGISTER_AGAIN_MS = TRAY_REMAKE_DELAY_MS + 4000;

// "registered SERVICE SENDER" → SERVICE, for every registration the watcher accepted.
QStringList registered(DesktopStandIn& watcher) {
    QStringList services;
    for (const QByteArray& line : watcher.lines()) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "registered")
            services << QString::fromLatin1(words[1]);
    }
    return services;
}

bool owned(const QString& service) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value();
}

// Asked without blocking: the item answers from this very thread's event loop.
QVariant item_property(const QString& service, const char* name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, ITEM_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << ITEM_INTERFACE << QString::fromLatin1(name);
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get);
    if (!QTest::qWaitFor([&call] { return call.isFinished(); }, DesktopStandIn::WAIT_MS)) return {};
    const QDBusPendingReply<QDBusVariant> reply = call;
    return reply.isError() ? QVariant() : reply.value().variant();
}

}  // namespace

class TestTrayWatcher : public QObject {
    Q_OBJECT

    DesktopStandIn _watcher{QStringLiteral("status_notifier_watcher_standin.py"), WATCHER};

  private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty() &&
                     QGuiApplication::platformName() == QLatin1String("xcb"),
                 "run through tests/support/desktop-session --x11");
        register_theme(*qApp);
        // Qt decides once per process, at the first tray icon, whether the tray is a
        // StatusNotifierItem host: the watcher must be there before that.
        QVERIFY2(_watcher.start().isEmpty(), "the watcher stand-in did not start");
    }

    void the_icon_registers_again_with_a_restarted_watcher_data() {
        QTest::addColumn<int>("ready_after_ms");
        QTest::newRow("refuses calls at first") << 300;
        QTest::newRow("ready at once") << 0;
    }
    void the_icon_registers_again_with_a_restarted_watcher() {
        QFETCH(int, ready_after_ms);
        QVERIFY2(_watcher.start().isEmpty(), "the watcher stand-in did not start");
        TrayIcon tray(QStringLiteral(ORVANTA_ICON_PATH), std::make_shared<CommandQueue>());
        QVERIFY2(_watcher.wait_for_line("registered", true), "the icon never registered");
        QCOMPARE(QSystemTrayIcon::isSystemTrayAvailable(), true);
        const QString first = registered(_watcher).value(0);
        QVERIFY(!first.isEmpty());  // Qt 6.4 registers the item's own connection by its unique name
        QCOMPARE(item_property(first, "Menu").value<QDBusObjectPath>().path(),
                 QStringLiteral("/MenuBar"));

        _watcher.kill();  // the panel crashed, or was restarted
        const QStringList arguments =
            ready_after_ms
                ? QStringList{QStringLiteral("--ready-after-ms"), QString::number(ready_after_ms)}
                : QStringList();
        QVERIFY2(_watcher.start(arguments, "owned").isEmpty(),
                 "the new watcher stand-in did not start");
        QVERIFY2(_watcher.wait_for_line("registered", true, REGISTER_AGAIN_MS),
                 qPrintable(QStringLiteral("the icon never registered with the new watcher: ") +
                            QString::fromLatin1(_watcher.lines().join(" / "))));
        // The icon is made again for a watcher that was ready at once too (the program cannot
        // tell the two apart): then exactly one item is left, the one registered last.
        QTest::qWait(TRAY_REMAKE_DELAY_MS + 500);
        const QStringList now = registered(_watcher);
        QVERIFY(!now.isEmpty());
        const QString current = now.last();
        QVERIFY2(owned(current), qPrintable(current));
        for (const QString& other : now) {
            if (other != current) QVERIFY2(!owned(other), qPrintable(other + " is still there"));
        }
        if (current != first) QVERIFY2(!owned(first), "the old item is still on the bus");
        QCOMPARE(item_property(current, "Menu").value<QDBusObjectPath>().path(),
                 QStringLiteral("/MenuBar"));
        QCOMPARE(item_property(current, "Status").toString(), QStringLiteral("Active"));
        // The same menu and tooltip on the new icon.
        QCOMPARE(tray.icon()->contextMenu(), tray.menu());
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Orvanta — sincronizando"));
        QVERIFY(tray.icon()->isVisible());
    }
};

}  // namespace orvanta

QTEST_MAIN(orvanta::TestTrayWatcher)
#include "test_tray_watcher.moc"
