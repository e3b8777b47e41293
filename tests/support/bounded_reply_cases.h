// The two replies that a call to the service must not wait on or keep for ever: one that trickles
// without end and one larger than MAX_JSON_REPLY_BYTES. Each call's test serves them and compares
// its failure text with the row's detail.
#pragma once

#include <QString>
#include <QTest>
#include <chrono>

namespace orvanta::testing {

// Columns "trickles" (bool) and "detail" (QString, with "{host}" for the server's host), one row
// each.
inline void add_bounded_reply_rows() {
    QTest::addColumn<bool>("trickles");
    QTest::addColumn<QString>("detail");
    QTest::newRow("trickles") << true
                              << QStringLiteral(
                                     "{host} no terminó de responder en 500 milisegundos");
    QTest::newRow("larger than 1 MiB")
        << false << QStringLiteral("la respuesta de {host} ocupa más de 1 MiB");
}

// The call's limit for a row: only the trickle needs a short one; a whole MiB can take seconds on
// a loaded machine.
inline std::chrono::milliseconds bounded_reply_call_limit(bool trickles) {
    using namespace std::chrono_literals;
    return trickles ? 500ms : 60s;
}

}  // namespace orvanta::testing
