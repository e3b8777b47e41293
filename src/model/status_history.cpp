/*
 * Keeps a short list of results per fqdn and turns such a list into text; add() trims as it
 * inserts, so history_text() can print the whole list it is given.
 */
#include "model/status_history.h"

#include <QStringList>

#include "model/bounded_text.h"

namespace orvanta {

void StatusHistory::add(const std::string& fqdn, HistoryItem item) {
    std::deque<HistoryItem>& items = _items[fqdn];
    items.push_front(std::move(item));
    // One item goes in per call, so removing one is enough: 10 become 11, then 10 again.
    if (items.size() > KEPT) items.pop_back();
}

const std::deque<HistoryItem>& StatusHistory::of(const std::string& fqdn) const {
    // A shared empty list lets a lookup return a reference without creating a map entry.
    static const std::deque<HistoryItem> none;
    const auto found = _items.find(fqdn);
    return found == _items.end() ? none : found->second;
}

void StatusHistory::forget(const std::string& fqdn) {
    _items.erase(fqdn);
}

QString history_text(const std::deque<HistoryItem>& items) {
    if (items.empty()) return {};
    QStringList lines{QStringLiteral("Últimos resultados (el más reciente primero):")};
    for (const HistoryItem& item : items) {
        QString message = bounded_text(item.message.simplified(), MAX_HISTORY_LINE_CHARACTERS);
        // A message of spaces alone is also empty after simplified().
        if (message.isEmpty()) {
            message = item.ok ? QStringLiteral("Correcto") : QStringLiteral("Error");
        }
        lines << item.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" — ") + message;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace orvanta
