// An indeterminate activity indicator: a ring of fading spokes that turns,
// for the windows that wait on something without knowing how long. It turns
// only while it is on screen: one is made with every page that may wait, and
// a hidden one must not wake the application for nothing.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace rilo {

class ActivityIndicator final : public QWidget {
public:
    explicit ActivityIndicator(int size, QColor color = QColor::fromRgbF(0.75f, 0.75f, 0.75f),
                               QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int spokes = 8;
    QColor color_;
    QTimer timer_;
    int step_ = 0;
};

}  // namespace rilo
