// A check button drawn as a round toggle switch, with an optional text beside it. Its colour comes
// from its style name ("primary-round-toggle", "success-round-toggle"), like every other widget.
#pragma once

#include <QAbstractButton>

namespace orvanta {

class RoundToggle : public QAbstractButton {
    Q_OBJECT

  public:
    explicit RoundToggle(const QString& style, const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    QSize track_size() const;
};

}  // namespace orvanta
