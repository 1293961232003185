// Timers and posted work on the Qt event loop. Each timer is a child of the
// scheduler's context object, so it goes away with the scheduler at the latest.
// Delays longer than a Qt timer holds run in legs (see TimerLegs).
#include "platform/foundation/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

namespace platform {

namespace {

int legMilliseconds(const TimerLegs& legs) {
    return static_cast<int>(legs.nextLeg().count());
}

Subscription startTimer(QObject* context, Seconds delay, bool repeating, std::chrono::milliseconds longestLeg,
                        std::function<void()> work) {
    auto* timer = new QTimer(context);  // parented: deleted with the scheduler at the latest
    timer->setTimerType(Qt::PreciseTimer);
    auto legs = std::make_shared<TimerLegs>(delay, longestLeg);
    auto ended = std::make_shared<bool>(false);
    if (legs->fitsOneLeg()) {
        timer->setSingleShot(!repeating);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, work = std::move(work)] {
            work();
            if (!repeating) timer->deleteLater();
        });
    } else {
        // Too long for one Qt timer: each leg re-arms the next until the
        // whole delay has passed, and a repeating timer starts over.
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, legs, ended, work = std::move(work)] {
            if (!legs->finishLeg()) {
                timer->start(legMilliseconds(*legs));
                return;
            }
            work();
            if (!repeating) {
                timer->deleteLater();
            } else if (!*ended) {
                legs->restart();
                timer->start(legMilliseconds(*legs));
            }
        });
    }
    timer->start(legMilliseconds(*legs));
    QPointer<QTimer> guard(timer);
    return Subscription([guard, ended] {
        *ended = true;
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

}  // namespace

QtScheduler::QtScheduler(std::chrono::milliseconds longestTimerLeg)
    : context_(new QObject), longestTimerLeg_(longestTimerLeg) {}

QtScheduler::~QtScheduler() {
    delete context_;
}

Subscription QtScheduler::after(Seconds delay, std::function<void()> work) {
    return startTimer(context_, delay, false, longestTimerLeg_, std::move(work));
}

Subscription QtScheduler::every(Seconds interval, std::function<void()> work) {
    return startTimer(context_, interval, true, longestTimerLeg_, std::move(work));
}

void QtScheduler::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

}  // namespace platform
