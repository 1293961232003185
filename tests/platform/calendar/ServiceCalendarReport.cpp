// In the tests, what a test calendar's destructor cannot throw fails the
// running test.
#include <gtest/gtest.h>

#include "ServiceCalendar.h"

namespace servicetest {

void reportFailure(const std::string& message) {
    ADD_FAILURE() << message;
}

}  // namespace servicetest
