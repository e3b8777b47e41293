// A stand-in desktop service (tests/support/*_standin.py) on the test's session bus, which
// tests/support/desktop-session provides: started, read line by line, and ended as a crash
// (killed) or cleanly (standard input closed). It always ends with the object.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace orvanta::testing {

class DesktopStandIn {
  public:
    static constexpr int WAIT_MS = 10000;

    // script: a file name in tests/support; bus_name: the name it owns once it says `ready_line`.
    DesktopStandIn(QString script, QString bus_name)
        : _script(std::move(script)), _bus_name(std::move(bus_name)) {}
    ~DesktopStandIn() { kill(); }

    // Empty when the stand-in owns its name and printed `ready_line`; otherwise what failed.
    QString start(const QStringList& arguments = {}, const QByteArray& ready_line = "ready") {
        kill();
        _lines.clear();
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(ORVANTA_TEST_SUPPORT_DIR "/") + _script} + arguments);
        if (!_process.waitForStarted(WAIT_MS)) return _script + QStringLiteral(" did not start");
        if (!wait_for_line(ready_line)) {
            return _script + QStringLiteral(" never said ") + QString::fromLatin1(ready_line);
        }
        return {};
    }

    // Ends it at once, as a crash would, and waits until the bus has let go of its name.
    void kill() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(WAIT_MS);
        }
        QDeadlineTimer deadline(WAIT_MS);
        while (name_owned() && !deadline.hasExpired()) QTest::qWait(20);
    }

    bool name_owned() const {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(_bus_name).value();
    }

    // Every line printed so far (after reading what is waiting, without blocking).
    const QList<QByteArray>& lines() {
        while (_process.canReadLine()) _lines << _process.readLine().trimmed();
        return _lines;
    }

    // Waits, running the event loop, until a line equal to `line` (or starting with it and a
    // space, when `prefix`) has been printed.
    bool wait_for_line(const QByteArray& line, bool prefix = false, int timeout_ms = WAIT_MS) {
        QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            for (const QByteArray& seen : lines()) {
                if (seen == line || (prefix && seen.startsWith(line + ' '))) return true;
            }
            if (deadline.hasExpired() || _process.state() == QProcess::NotRunning) return false;
            _process.waitForReadyRead(20);
            QTest::qWait(5);
        }
    }

    // The lines that are JSON objects (the notification stand-in's record of calls), and of
    // those the ones for `method`.
    QList<QJsonObject> calls(const QString& method) {
        QList<QJsonObject> found;
        for (const QByteArray& line : lines()) {
            const QJsonObject call = QJsonDocument::fromJson(line).object();
            if (call.value(QStringLiteral("method")).toString() == method) found << call;
        }
        return found;
    }

  private:
    QString _script;
    QString _bus_name;
    QProcess _process;
    QList<QByteArray> _lines;
};

}  // namespace orvanta::testing
