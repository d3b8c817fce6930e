#include "zemidx/CliSupport.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace zemidx {
namespace {

std::atomic<bool> g_interrupted{false};
struct sigaction g_previous {};

extern "C" void onInterrupt(int) { g_interrupted.store(true); }

}  // namespace

InterruptFlag::InterruptFlag() {
  g_interrupted.store(false);
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_previous);
}

InterruptFlag::~InterruptFlag() { sigaction(SIGINT, &g_previous, nullptr); }

bool InterruptFlag::raised() const { return g_interrupted.load(); }

void drawProgressBar(int percent, const std::string& detail) {
  constexpr int kWidth = 32;
  const int pct = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  const int filled = pct * kWidth / 100;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kWidth - filled), ' ');
  std::fprintf(stderr, "\r[%s] %3d%%  %s ", bar.c_str(), pct, detail.c_str());
  std::fflush(stderr);
}

void endProgressBar() { std::fputc('\n', stderr); }

nlohmann::json waveFormatJson(const WAVEFORMATEX& w) {
  return {{"formatTag", w.wFormatTag},     {"channels", w.nChannels},       {"samplesPerSec", w.nSamplesPerSec},
          {"avgBytesPerSec", w.nAvgBytesPerSec}, {"blockAlign", w.nBlockAlign}, {"bitsPerSample", w.wBitsPerSample},
          {"extraSize", w.cbSize}};
}

}  // namespace zemidx
