// The symbol's repeating opacity sweep.
#include "RiloApp/liveassist/PulsingSymbol.h"

#include <QPainter>
#include <QPointer>
#include <cmath>
#include <numbers>

#include "RiloApp/ShownMotion.h"
#include "RiloApp/SymbolImage.h"

namespace rilo {

namespace {

constexpr double sweepSeconds = 1.6;
constexpr int frameMs = 50;

}  // namespace

PulsingSymbol::PulsingSymbol(QString name, int size, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), color_(color) {
    setFixedSize(size, size);
    frames_.setInterval(frameMs);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { update(); });
    sweep_.start();
    // The motion may be told of the symbol's last events after its members are gone.
    (new ShownMotion(*this, [frames = QPointer<QTimer>(&frames_)](bool run) {
        if (frames) run ? frames->start() : frames->stop();
    }))->setWanted(true);
}

void PulsingSymbol::setSymbol(const QString& name, const QColor& color) {
    name_ = name;
    color_ = color;
    image_ = QPixmap();
    update();
}

void PulsingSymbol::restart() {
    sweep_.restart();
    update();
}

double PulsingSymbol::sweepOpacity() const {
    const double phase = std::fmod(sweep_.elapsed() / 1000.0, sweepSeconds) / sweepSeconds;
    return 0.35 + 0.65 * (0.5 + 0.5 * std::cos(2 * std::numbers::pi * phase));
}

void PulsingSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(sweepOpacity());
    if (image_.isNull() || image_.devicePixelRatio() != devicePixelRatioF())
        image_ = symbolImage(name_, size_, color_, devicePixelRatioF());
    painter.drawPixmap(0, 0, image_);
}

}  // namespace rilo
