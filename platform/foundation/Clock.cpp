// The process-wide wall clock.
#include "platform/foundation/Clock.h"

namespace platform {

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

}  // namespace platform
