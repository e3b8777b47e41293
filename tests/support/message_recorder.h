// Records every message Qt writes in the process while installed, from any thread, and passes
// each on to the handler that was there before. Tests use it to show that a flow writes no log
// line, or that no line carries a secret.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace orvanta::testing {

class MessageRecorder {
  public:
    static void install() { previous() = qInstallMessageHandler(&record); }
    static void uninstall() { qInstallMessageHandler(previous()); }

    // The messages recorded since the last take, oldest first.
    static QStringList take() {
        std::lock_guard lock(mutex());
        QStringList taken;
        taken.swap(messages());
        return taken;
    }

  private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            std::lock_guard lock(mutex());
            messages().append(text);
        }
        if (previous() != nullptr) previous()(type, context, text);
    }

    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static QStringList& messages() {
        static QStringList instance;
        return instance;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler instance = nullptr;
        return instance;
    }
};

}  // namespace orvanta::testing
