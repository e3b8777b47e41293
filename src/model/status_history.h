// The last results of each row, kept in memory only while the dashboard lives (nothing of it is
// saved), for the row's tooltip and its accessible description. It needs no widgets.
#pragma once

#include <QString>
#include <QTime>
#include <deque>
#include <map>
#include <string>

namespace orvanta {

struct HistoryItem {
    QTime time;  // when the report was applied, as the row shows it
    bool ok = false;
    QString message;
};

class StatusHistory {
  public:
    static constexpr std::size_t KEPT = 10;

    // Newest first; the oldest goes once more than KEPT are held.
    void add(const std::string& fqdn, HistoryItem item);
    const std::deque<HistoryItem>& of(const std::string& fqdn) const;
    void forget(const std::string& fqdn);

  private:
    std::map<std::string, std::deque<HistoryItem>> _items;
};

// How much of one result's message a history line shows: ten lines must stay a glance, and the
// current result's whole text is shown above them when the row cuts it.
inline constexpr qsizetype MAX_HISTORY_LINE_CHARACTERS = 160;

// Plain text: a heading that says the order, then one line per result, "HH:mm:ss — message",
// newest first, each message on one line and bounded. Empty for no results.
QString history_text(const std::deque<HistoryItem>& items);

}  // namespace orvanta
