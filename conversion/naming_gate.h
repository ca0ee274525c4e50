// How a run stopped from outside (a signal, a console closed) still tells the
// truth: an output gets its name, and is told, only while its worker holds a pass
// through the gate. The front end that ends the process closes the gate, which
// waits for the passes out, before it sums up: from then on no output gets a name,
// and every one that has a name has been told.
//
//   NamingGate::Pass pass = storage.Gate().Enter();
//   if (!pass) ...;             // closed: abandon the output, tell nothing
//   output.Commit(...); tell;   // the pass goes at the end of its scope
//
//   storage.Gate().Close();     // on the way out; then the summary
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

class NamingGate {
 public:
  // Held while an output is named and told; empty when the gate was closed.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        Release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Pass() { Release(); }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class NamingGate;
    explicit Pass(NamingGate* gate) : gate_(gate) {}
    void Release() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->Leave();
    }
    NamingGate* gate_ = nullptr;
  };

  Pass Enter() {
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_.load(std::memory_order_relaxed)) return Pass();
    ++inside_;
    return Pass(this);
  }
  // Whether Close has begun: a holder of a pass may stop naming early.
  bool Closing() const { return closed_.load(std::memory_order_relaxed); }
  // Lets no one in any more and waits for those inside. Never from a thread that
  // holds a pass: it would wait for itself.
  void Close() {
    std::unique_lock<std::mutex> lock(lock_);
    closed_.store(true, std::memory_order_relaxed);
    left_.wait(lock, [this] { return inside_ == 0; });
  }

 private:
  void Leave() {
    std::lock_guard<std::mutex> lock(lock_);
    if (--inside_ == 0) left_.notify_all();
  }

  std::mutex lock_;  // guards inside_, and closed_ against a late Enter
  std::condition_variable left_;
  std::size_t inside_ = 0;
  std::atomic<bool> closed_{false};
};
