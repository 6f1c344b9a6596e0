// Child processes for the bus tests: their exit status once they end.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

namespace busprocess {

// The exit status of child PID once it has ended; 128 + the signal when a signal ended it.
inline int exitStatus(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid)
    return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace busprocess
