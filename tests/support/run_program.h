// Running a program and waiting for it: the one way the tests (regsvr) and
// the benchmarks start a program whose exit status is all they want. No
// GoogleTest here, so that the benchmarks link it too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs argv[0] (a path) with the arguments and waits for it; quiet sends its
// output and errors to /dev/null. Its exit status, or -1 when it could not be
// run or did not exit (killed by a signal). A signal that interrupts the wait
// does not end it.
int RunProgram(const std::vector<std::string>& argv, bool quiet = true);
// The same, with the program's peak resident memory (bytes) in *peakBytes.
int RunProgramMeasured(const std::vector<std::string>& argv, int64_t* peakBytes, bool quiet = true);
// Waits at most timeoutMs for the child pid to end: its exit status, 128 +
// the signal that ended it, -1 when it cannot be waited for, or -2 when it
// had not ended by then (it is killed and reaped).
int WaitWithin(pid_t pid, int timeoutMs);

}  // namespace testsupport
