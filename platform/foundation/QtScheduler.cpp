// Timers and posted work on the Qt event loop. Qt timers belong to the thread
// that starts them and only a thread running a Qt loop can start one, so every
// timer lives on the scheduler's thread as a child of its context object (and
// goes away with the scheduler at the latest); other threads reach that
// thread through queued calls on the context. Whether a timer's work may
// still start is one flag under a lock, shared by the timer and its handle,
// so a cancel on any thread is seen by the next run at once. Delays longer
// than a Qt timer holds run in legs (see TimerLegs).
#include "platform/foundation/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

struct QtScheduler::Home {
    std::mutex mutex;
    QObject* context = nullptr;  // guarded by `mutex` for other threads; null once the scheduler has gone
    QThread* thread = nullptr;

    [[nodiscard]] bool onOwnThread() const { return QThread::currentThread() == thread; }

    // Queues `work` on the scheduler's thread; false when the scheduler has gone.
    bool postToOwnThread(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (!context) return false;
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return true;
    }
};

namespace {

// One timer's state, shared by the timer (on the scheduler's thread) and its
// handle (on any thread).
struct TimerRun {
    std::mutex mutex;
    bool cancelled = false;  // guarded by `mutex`
    QPointer<QTimer> timer;  // touched on the scheduler's thread only

    [[nodiscard]] bool live() {
        std::lock_guard lock(mutex);
        return !cancelled;
    }
    // True for the first call only.
    bool cancel() {
        std::lock_guard lock(mutex);
        return !std::exchange(cancelled, true);
    }
    // On the scheduler's thread.
    void stopTimer() {
        if (!timer) return;
        timer->stop();
        timer->deleteLater();
    }
};

int legMilliseconds(const TimerLegs& legs) {
    return static_cast<int>(legs.nextLeg().count());
}

// On the scheduler's thread: makes and starts the timer of `run`, unless its
// handle has already been cancelled.
void startTimer(QObject* context, const std::shared_ptr<TimerRun>& run, Seconds delay, bool repeating,
                std::chrono::milliseconds longestLeg, std::function<void()> work) {
    if (!run->live()) return;
    auto* timer = new QTimer(context);  // parented: deleted with the scheduler at the latest
    timer->setTimerType(Qt::PreciseTimer);
    auto legs = std::make_shared<TimerLegs>(delay, longestLeg);
    // The run is held weakly: the handle owns it, and a timer whose handle
    // has gone has nothing left to do.
    std::weak_ptr<TimerRun> weakRun = run;
    if (legs->fitsOneLeg()) {
        timer->setSingleShot(!repeating);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, weakRun, work = std::move(work)] {
            auto run = weakRun.lock();
            if (!run || !run->live()) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            work();
            if (!repeating) timer->deleteLater();
        });
    } else {
        // Too long for one Qt timer: each leg re-arms the next until the
        // whole delay has passed, and a repeating timer starts over.
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, legs, weakRun, work = std::move(work)] {
            auto run = weakRun.lock();
            if (!run || !run->live()) {
                timer->deleteLater();
                return;
            }
            if (!legs->finishLeg()) {
                timer->start(legMilliseconds(*legs));
                return;
            }
            work();
            if (!repeating) {
                timer->deleteLater();
            } else if (run->live()) {
                legs->restart();
                timer->start(legMilliseconds(*legs));
            }
        });
    }
    run->timer = timer;
    timer->start(legMilliseconds(*legs));
}

}  // namespace

QtScheduler::QtScheduler(std::chrono::milliseconds longestTimerLeg)
    : home_(std::make_shared<Home>()), longestTimerLeg_(longestTimerLeg) {
    home_->context = new QObject;
    home_->thread = QThread::currentThread();
}

QtScheduler::~QtScheduler() {
    QObject* context = nullptr;
    {
        std::lock_guard lock(home_->mutex);
        context = std::exchange(home_->context, nullptr);
    }
    // Its timers and the work queued on it go with it.
    delete context;
}

Subscription QtScheduler::schedule(Seconds delay, bool repeating, std::function<void()> work) {
    auto run = std::make_shared<TimerRun>();
    if (home_->onOwnThread()) {
        startTimer(home_->context, run, delay, repeating, longestTimerLeg_, std::move(work));
    } else {
        std::weak_ptr<TimerRun> weakRun = run;
        home_->postToOwnThread([home = std::weak_ptr<Home>(home_), weakRun, delay, repeating,
                                longest = longestTimerLeg_, work = std::move(work)]() mutable {
            auto owner = home.lock();
            auto pending = weakRun.lock();
            if (owner && pending) startTimer(owner->context, pending, delay, repeating, longest, std::move(work));
        });
    }
    return Subscription([home = std::weak_ptr<Home>(home_), run] {
        if (!run->cancel()) return;
        auto owner = home.lock();
        if (!owner) return;  // the scheduler, and every timer with it, has gone
        if (owner->onOwnThread())
            run->stopTimer();
        else
            owner->postToOwnThread([run] { run->stopTimer(); });
    });
}

Subscription QtScheduler::after(Seconds delay, std::function<void()> work) {
    return schedule(delay, false, std::move(work));
}

Subscription QtScheduler::every(Seconds interval, std::function<void()> work) {
    return schedule(interval, true, std::move(work));
}

void QtScheduler::post(std::function<void()> work) {
    (void)home_->postToOwnThread(std::move(work));
}

}  // namespace platform
