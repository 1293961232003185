#include "RiloApp/WidgetThread.h"

#include <QMetaObject>
#include <QThread>

namespace rilo {

void onWidgetThread(QObject* context, std::function<void()> work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace rilo
