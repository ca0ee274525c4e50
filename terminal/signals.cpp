#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "output.h"

namespace {

constexpr int kCaught[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                           SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

[[noreturn]] void EndBy(int number) {
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);  // it was ignored before the start, and stays so
}

void WaitForSignal(sigset_t caught, std::function<void()> beforeEnd) {
  int number = 0;
  while (sigwait(&caught, &number) != 0) {
  }
  RemoveTemporaryOutputs();
  if (beforeEnd && (number == SIGINT || number == SIGTERM)) beforeEnd();
  // Ended by the signal itself, so that a shell loop around the program stops too.
  EndBy(number);
}

}  // namespace

void StartSignalCleanup(std::function<void()> beforeEnd) {
  // A file past the size limit is a write that fails with EFBIG, and the batch goes on.
  signal(SIGXFSZ, SIG_IGN);
  sigset_t caught;
  sigemptyset(&caught);
  for (int number : kCaught) {
    struct sigaction current;
    // A signal ignored from the start (nohup) stays ignored.
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&caught, number);
    }
  }
  // Blocked here, before any other thread exists, so every thread inherits it. A
  // write into a closed pipe then fails with EPIPE, which ends the run cleanly.
  pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  std::thread(WaitForSignal, caught, std::move(beforeEnd)).detach();
}

void EndByBrokenPipe() {
  RemoveTemporaryOutputs();
  EndBy(SIGPIPE);
}
