#include "text_output.h"

#include <unistd.h>

#include <cerrno>

#include "signals.h"

bool WriteText(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(descriptor, text.data(), text.size());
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
