// Whether nothing listens on a loopback port any more: the connection is refused outright.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpSocket>

namespace orvanta::testing {

inline bool port_refuses(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    return !socket.waitForConnected(3000) &&
           socket.error() == QAbstractSocket::ConnectionRefusedError;
}

}  // namespace orvanta::testing
