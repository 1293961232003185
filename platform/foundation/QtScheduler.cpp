// Timers and posted work on the Qt event loop. Each timer is a child of the
// scheduler's context object, so it goes away with the scheduler at the latest.
#include "platform/foundation/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

namespace platform {

namespace {

int milliseconds(Seconds delay) {
    const double ms = delay.count() * 1000.0;
    return ms <= 0 ? 0 : static_cast<int>(ms + 0.5);
}

Subscription startTimer(QObject* context, Seconds delay, bool repeating, std::function<void()> work) {
    auto* timer = new QTimer(context);  // parented: deleted with the scheduler at the latest
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, work = std::move(work)] {
        work();
        if (!repeating) timer->deleteLater();
    });
    timer->start(milliseconds(delay));
    QPointer<QTimer> guard(timer);
    return Subscription([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

}  // namespace

QtScheduler::QtScheduler() : context_(new QObject) {}

QtScheduler::~QtScheduler() {
    delete context_;
}

Subscription QtScheduler::after(Seconds delay, std::function<void()> work) {
    return startTimer(context_, delay, false, std::move(work));
}

Subscription QtScheduler::every(Seconds interval, std::function<void()> work) {
    return startTimer(context_, interval, true, std::move(work));
}

void QtScheduler::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

}  // namespace platform
