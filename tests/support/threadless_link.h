// A timer link with no thread of its own, for tests that script what a link reports: starting
// and stopping it does nothing.
#pragma once

#include "vantor_igt/timer/timer_link.h"

namespace vantor::testing {

struct ThreadlessLink : TimerLink {
    bool start() override { return true; }
    void stop() override {}
};

}  // namespace vantor::testing
