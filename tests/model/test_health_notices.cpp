// When a row's results are worth a notification: a break after a success and the recovery that
// follows, once each, never a single failure, never a paused row; and the texts they carry.
#include <QStringList>
#include <QTest>

#include "model/health_notices.h"

using namespace orvanta;

namespace {

const std::string FQDN = "casa.orvanta.test";

// Feeds one report per step and writes down what each step caused. Steps: "ok", "fail",
// "paused ok", "paused fail", and "forget" (the row was paused or removed).
QStringList run(const QStringList& steps) {
    HealthNotices notices;
    QStringList caused;
    for (int i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == QLatin1String("forget")) {
            notices.forget(FQDN);
            continue;
        }
        const bool paused = step.startsWith(QLatin1String("paused "));
        const bool ok = step.endsWith(QLatin1String("ok"));
        const std::optional<HealthNotice> notice =
            notices.on_report({FQDN, ok, ok ? "IP actualizada" : "Sin conexión"}, paused);
        if (!notice) continue;
        caused << QStringLiteral("%1:%2").arg(i).arg(notice->kind == HealthNotice::Kind::broken
                                                         ? QStringLiteral("broken")
                                                         : QStringLiteral("recovered"));
    }
    return caused;
}

}  // namespace

class TestHealthNotices : public QObject {
    Q_OBJECT

  private slots:
    void notices_follow_changes_not_failures_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("second failure after a success breaks")
            << QStringList{"ok", "fail", "fail"} << QStringList{"2:broken"};
        QTest::newRow("then a success recovers")
            << QStringList{"ok", "fail", "fail", "ok"} << QStringList{"2:broken", "3:recovered"};
        QTest::newRow("more failures say nothing more")
            << QStringList{"ok", "fail", "fail", "fail", "fail", "ok", "ok"}
            << QStringList{"2:broken", "5:recovered"};
        QTest::newRow("one failure between successes is a hiccup")
            << QStringList{"ok", "fail", "ok", "fail", "ok"} << QStringList{};
        QTest::newRow("a second break after a recovery")
            << QStringList{"ok", "fail", "fail", "ok", "fail", "fail"}
            << QStringList{"2:broken", "3:recovered", "5:broken"};
        QTest::newRow("never worked since start")
            << QStringList{"fail", "fail", "fail", "ok"} << QStringList{};
        QTest::newRow("broken from start, then worked, then broke")
            << QStringList{"fail", "fail", "ok", "fail", "fail"} << QStringList{"4:broken"};
        QTest::newRow("paused failures never notify")
            << QStringList{"ok", "paused fail", "paused fail", "paused fail"} << QStringList{};
        QTest::newRow("paused failures do not count towards a break")
            << QStringList{"ok", "fail", "paused fail", "ok"} << QStringList{};
        QTest::newRow("a paused success does not recover")
            << QStringList{"ok", "fail", "fail", "paused ok"} << QStringList{"2:broken"};
        QTest::newRow("a resumed row must work again first")
            << QStringList{"ok", "fail", "forget", "fail", "fail"} << QStringList{};
        QTest::newRow("a broken row paused and resumed does not recover")
            << QStringList{"ok", "fail", "fail", "forget", "ok"} << QStringList{"2:broken"};
    }
    void notices_follow_changes_not_failures() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, notices);
        QCOMPARE(run(steps), notices);
    }

    void rows_are_watched_apart() {
        HealthNotices notices;
        QVERIFY(!notices.on_report({"a.orvanta.test", true, "IP actualizada"}, false));
        QVERIFY(!notices.on_report({"b.orvanta.test", false, "Sin conexión"}, false));
        QVERIFY(!notices.on_report({"a.orvanta.test", false, "Sin conexión"}, false));
        QVERIFY(!notices.on_report({"b.orvanta.test", false, "Sin conexión"}, false));
        QVERIFY(notices.on_report({"a.orvanta.test", false, "Sin conexión"}, false));
    }

    void texts_data() {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("broken") << true << QStringLiteral("El token guardado ya no es válido")
                                << QStringLiteral("No se pudo actualizar casa.orvanta.test")
                                << QStringLiteral("El token guardado ya no es válido");
        QTest::newRow("recovered") << false << QStringLiteral("IP actualizada — 203.0.113.7")
                                   << QStringLiteral("casa.orvanta.test vuelve a estar al día")
                                   << QStringLiteral("IP actualizada — 203.0.113.7");
        QTest::newRow("a page of lines becomes one")
            << true << QStringLiteral("<html>\n  <body>\tcaído</body>\n</html>")
            << QStringLiteral("No se pudo actualizar casa.orvanta.test")
            << QStringLiteral("‹html› ‹body› caído‹/body› ‹/html›");
        QTest::newRow("markup cannot format, link or load")
            << true
            << QStringLiteral("<b>urgente</b> <a href=\"http://x.test\">aquí</a><img src=x>")
            << QStringLiteral("No se pudo actualizar casa.orvanta.test")
            << QStringLiteral("‹b›urgente‹/b› ‹a href=\"http://x.test\"›aquí‹/a›‹img src=x›");
        QTest::newRow("a long reply is cut")
            << true << QString(5000, QLatin1Char('x'))
            << QStringLiteral("No se pudo actualizar casa.orvanta.test")
            << QString(MAX_NOTICE_CHARACTERS, QLatin1Char('x')) + QStringLiteral("…");
    }
    void texts() {
        QFETCH(bool, broken);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const HealthNotice notice =
            make_health_notice(broken ? HealthNotice::Kind::broken : HealthNotice::Kind::recovered,
                               {FQDN, !broken, message.toStdString()});
        QCOMPARE(notice.title, title);
        QCOMPARE(notice.text, text);
    }

    // The notice carries the message of the report that caused it, not an earlier one.
    void the_notice_carries_the_report_that_caused_it() {
        HealthNotices notices;
        notices.on_report({FQDN, true, "IP actualizada"}, false);
        notices.on_report({FQDN, false, "primero"}, false);
        const auto broken = notices.on_report({FQDN, false, "segundo"}, false);
        QVERIFY(broken);
        QCOMPARE(broken->text, QStringLiteral("segundo"));
        const auto recovered =
            notices.on_report({FQDN, true, "Sin cambios (la IP ya era esa)"}, false);
        QVERIFY(recovered);
        QCOMPARE(recovered->title, QStringLiteral("casa.orvanta.test vuelve a estar al día"));
        QCOMPARE(recovered->text, QStringLiteral("Sin cambios (la IP ya era esa)"));
    }
};

QTEST_GUILESS_MAIN(TestHealthNotices)
#include "test_health_notices.moc"
