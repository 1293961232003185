// A symbol whose opacity sweeps up and down, over and over: this desktop's
// stand-in for the symbols' variable-colour effect. The sweep starts again
// from full strength at each restart(), and the view repaints only while it
// is on screen.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace rilo {

class PulsingSymbol final : public QWidget {
public:
    PulsingSymbol(QString name, int size, QColor color, QWidget* parent = nullptr);

    void setSymbol(const QString& name, const QColor& color);
    void restart();
    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] const QColor& color() const { return color_; }
    // The sweep's opacity factor now, 0.35 to 1.
    [[nodiscard]] double sweepOpacity() const;
    // Whether it draws its frames: only while it can be seen.
    [[nodiscard]] bool isPulsing() const { return frames_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    int size_;
    QPixmap image_;  // drawn again only when the symbol changes
    QColor color_;
    QElapsedTimer sweep_;
    QTimer frames_;
};

}  // namespace rilo
