#include "app/interrupt.h"

namespace velto::app {
namespace {

// A signal handler can reach nothing but a flag of the program's own.
std::atomic<bool> g_interrupted{false};

extern "C" void OnCommandInterrupt(int) {
  g_interrupted = true;
}

}  // namespace

InterruptGuard::InterruptGuard(std::initializer_list<int> signals) {
  g_interrupted = false;
  for (int s : signals) previous_.push_back({s, std::signal(s, OnCommandInterrupt)});
}

InterruptGuard::~InterruptGuard() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
    std::signal(it->signal, it->handler);
  }
}

std::atomic<bool>& InterruptGuard::flag() {
  return g_interrupted;
}

}  // namespace velto::app
