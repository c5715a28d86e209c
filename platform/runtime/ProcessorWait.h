// Time a busy machine took from a thread: the seconds the kernel kept it ready to run but waiting
// for a processor (its scheduler statistics). What a thread is charged for (a page's budget, a
// main-thread hold) leaves this out: a loaded machine is nobody's doing.
#pragma once

#include <sys/types.h>

namespace platform {

// The seconds kernel thread `tid` of this process (the calling thread for 0) has waited for a
// processor since it started; negative when the statistics cannot be read.
double secondsWaitingForProcessor(pid_t tid = 0);

// A thread's time from a start on: its wall time less what it waited for a processor meanwhile.
class TimeLessProcessorWait {
public:
    TimeLessProcessorWait();  // starts now, on the calling thread
    double seconds() const;   // the same thread's time since the start, at least 0

private:
    double startWall_;
    double startWaited_;
};

}  // namespace platform
