// Each row's recent results: at most ten kept, newest first, apart per row, and the plain text
// the row shows them in.
#include <QTest>

#include "model/status_history.h"

using namespace orvanta;

class TestStatusHistory : public QObject {
    Q_OBJECT

  private slots:
    void keeps_the_newest_ten_newest_first_data() {
        QTest::addColumn<int>("added");
        QTest::newRow("one") << 1;
        QTest::newRow("ten") << 10;
        QTest::newRow("eleven") << 11;
        QTest::newRow("twenty-five") << 25;
    }
    void keeps_the_newest_ten_newest_first() {
        QFETCH(int, added);
        StatusHistory history;
        for (int i = 1; i <= added; ++i) {
            history.add("a.orvanta.test", {QTime(9, 0, i), i % 2 == 0, QString::number(i)});
        }
        const auto& items = history.of("a.orvanta.test");
        const int kept = std::min(added, static_cast<int>(StatusHistory::KEPT));
        QCOMPARE(static_cast<int>(items.size()), kept);
        for (int k = 0; k < kept; ++k) {
            QCOMPARE(items[k].message, QString::number(added - k));
            QCOMPARE(items[k].time, QTime(9, 0, added - k));
            QCOMPARE(items[k].ok, (added - k) % 2 == 0);
        }
    }

    void rows_are_kept_apart_and_forgotten_alone() {
        StatusHistory history;
        history.add("a.orvanta.test", {QTime(9, 0, 0), true, QStringLiteral("a")});
        history.add("b.orvanta.test", {QTime(9, 0, 1), false, QStringLiteral("b")});
        history.forget("a.orvanta.test");
        QVERIFY(history.of("a.orvanta.test").empty());
        QCOMPARE(history.of("b.orvanta.test").size(), std::size_t(1));
        QVERIFY(history.of("never.orvanta.test").empty());
    }

    void text_data() {
        QTest::addColumn<QStringList>("messages");  // oldest first, as they arrive
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("two") << QStringList{"IP actualizada — 203.0.113.7",
                                            "El token guardado ya no es válido"}
                             << QStringLiteral(
                                    "Últimos resultados (el más reciente primero):\n"
                                    "09:05:02 — El token guardado ya no es válido\n"
                                    "09:05:01 — IP actualizada — 203.0.113.7");
        QTest::newRow("a page becomes one cut line")
            << QStringList{"<p>\n" + QString(500, QLatin1Char('x'))}
            << QStringLiteral("Últimos resultados (el más reciente primero):\n09:05:01 — <p> ") +
                   QString(MAX_HISTORY_LINE_CHARACTERS - 4, QLatin1Char('x')) + QStringLiteral("…");
        QTest::newRow("an empty message still says how it went")
            << QStringList{""}
            << QStringLiteral("Últimos resultados (el más reciente primero):\n09:05:01 — Error");
    }
    void text() {
        QFETCH(QStringList, messages);
        QFETCH(QString, text);
        StatusHistory history;
        for (int i = 0; i < messages.size(); ++i) {
            history.add("a.orvanta.test", {QTime(9, 5, i + 1), false, messages[i]});
        }
        QCOMPARE(history_text(history.of("a.orvanta.test")), text);
    }
};

QTEST_GUILESS_MAIN(TestStatusHistory)
#include "test_status_history.moc"
