#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "output.h"

namespace {

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void WaitForSignal(sigset_t caught) {
  int number = 0;
  while (sigwait(&caught, &number) != 0) {
  }
  RemoveTemporaryOutputs();
  // Ended by the signal itself, so that a shell loop around the program stops too.
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
}

}  // namespace

void StartSignalCleanup() {
  sigset_t caught;
  sigemptyset(&caught);
  for (int number : kCaught) {
    struct sigaction current;
    // A signal ignored from the start (nohup) stays ignored.
    if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&caught, number);
    }
  }
  // Blocked here, before any other thread exists, so every thread inherits it.
  pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  std::thread(WaitForSignal, caught).detach();
}
