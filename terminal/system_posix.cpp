// POSIX form of the terminal front end's system calls.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "run.h"
#include "system.h"

namespace {

int Descriptor(Stream stream) {
  return stream == Stream::Input    ? STDIN_FILENO
         : stream == Stream::Output ? STDOUT_FILENO
                                    : STDERR_FILENO;
}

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

// What the thread that takes the signals waits for, set before it starts.
struct SignalCleanup {
  std::once_flag started;
  sigset_t caught;
  std::function<void(long long)> beforeEnd;
};

SignalCleanup& TheCleanup() {
  static SignalCleanup cleanup;
  return cleanup;
}

std::atomic<bool> interrupted{false};  // the signal's thread is ending the process

void WaitForSignal(sigset_t caught, std::function<void(long long)> beforeEnd) {
  int number = 0;
  while (sigwait(&caught, &number) != 0) {
  }
  interrupted.store(true);
  // What is summed up is what is on the disk: the outputs being named are told
  // first, and none is named after.
  const bool sumsUp = beforeEnd && (number == SIGINT || number == SIGTERM);
  if (sumsUp) StopNamingOutputs();
  RemoveTemporariesOnTheWayOut();
  if (sumsUp) beforeEnd(128 + number);
  // Ended by the signal itself, so that a shell loop around the program stops too.
  EndBy(number);
}

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(Descriptor(stream)) == 1; }

bool WriteText(Stream stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(Descriptor(stream), text.data(), text.size());
    if (put > 0) {
      text.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EPIPE) {
      EndByBrokenPipe();  // nobody reads any more: the run ends as a pipeline expects
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::size_t ReadInput(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

unsigned TerminalColumns() {
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool ErasesWithEscape() { return true; }

void StartSignalCleanup(std::function<void(long long)> beforeEnd) {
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
  SignalCleanup& cleanup = TheCleanup();
  cleanup.caught = caught;
  cleanup.beforeEnd = std::move(beforeEnd);
  BeforeFirstNamedTemporary(EnsureSignalCleanup);
}

void EnsureSignalCleanup() {
  SignalCleanup& cleanup = TheCleanup();
  std::call_once(cleanup.started, [&cleanup] {
    // Blocked here, before any other thread exists, so every thread inherits it. A
    // write into a closed pipe then fails with EPIPE, which ends the run cleanly.
    pthread_sigmask(SIG_BLOCK, &cleanup.caught, nullptr);
    try {
      std::thread(WaitForSignal, cleanup.caught, std::move(cleanup.beforeEnd)).detach();
    } catch (const std::system_error&) {
      // No thread to take them: the signals keep their default actions.
      pthread_sigmask(SIG_UNBLOCK, &cleanup.caught, nullptr);
    }
  });
}

void AwaitInterrupt() {
  while (interrupted.load()) ::pause();  // the signals are blocked here: until the end
}

void EndByBrokenPipe() {
  RemoveTemporariesOnTheWayOut();
  EndBy(SIGPIPE);
}

bool IsBrokenPipe(SystemError error) { return error == EPIPE; }

const bool kBackslashSeparates = false;

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// The shell has expanded them.
std::vector<std::string> ExpandPatterns(const std::vector<std::string>& sources) { return sources; }

Edition SystemEdition() { return Edition::English; }
