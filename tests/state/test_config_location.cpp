// Where the configuration lives for each environment. The location is fixed at the first call
// in a process, so every case runs the probe program in a process of its own.
#include <QtTest>

namespace {

// "NAME=value" sets a variable (possibly to the empty text); "-NAME" removes it.
QProcessEnvironment environment_with(const QStringList& changes) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& change : changes) {
        if (change.startsWith('-')) {
            environment.remove(change.mid(1));
        } else {
            environment.insert(change.section('=', 0, 0), change.section('=', 1));
        }
    }
    return environment;
}

}  // namespace

class TestConfigLocation : public QObject {
    Q_OBJECT

  private slots:
    void location_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("dir");
        QTest::newRow("APPDATA wins")
            << QStringList{"APPDATA=/ad", "XDG_CONFIG_HOME=/xdg", "HOME=/home/u"} << "/ad/orvanta";
        QTest::newRow("empty APPDATA is not used")
            << QStringList{"APPDATA=", "XDG_CONFIG_HOME=/xdg", "HOME=/home/u"} << "/xdg/orvanta";
        QTest::newRow("XDG_CONFIG_HOME")
            << QStringList{"-APPDATA", "XDG_CONFIG_HOME=/xdg", "HOME=/home/u"} << "/xdg/orvanta";
        QTest::newRow("empty XDG_CONFIG_HOME falls back to HOME")
            << QStringList{"-APPDATA", "XDG_CONFIG_HOME=", "HOME=/home/u"}
            << "/home/u/.config/orvanta";
        QTest::newRow("relative XDG_CONFIG_HOME is ignored")
            << QStringList{"-APPDATA", "XDG_CONFIG_HOME=relative/xdg", "HOME=/home/u"}
            << "/home/u/.config/orvanta";
        QTest::newRow("HOME/.config") << QStringList{"-APPDATA", "-XDG_CONFIG_HOME", "HOME=/home/u"}
                                      << "/home/u/.config/orvanta";
    }
    void location() {
        QFETCH(QStringList, environment);
        QFETCH(QString, dir);
        QProcess probe;
        probe.setProcessEnvironment(environment_with(environment));
        probe.start(CONFIG_LOCATION_PROBE, {});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], dir);
        QCOMPARE(lines[1], dir + "/config.json");
        QCOMPARE(lines[2], lines[1]);  // fixed at the first call
    }
};

QTEST_GUILESS_MAIN(TestConfigLocation)
#include "test_config_location.moc"
