// The program ends in order on SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in the terminal that
// started it): the handler only writes a byte into a pipe, and the GUI thread, woken by it, runs
// what closing the window runs.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <functional>
#include <memory>

namespace corvane::ui {

class QuitSignals : public QObject {
 public:
  // `quit` runs on the GUI thread, once, after the first of the signals arrived.
  explicit QuitSignals(std::function<void()> quit);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

 private:
  static void OnSignal(int);
  void Drain();

  std::function<void()> quit_;
  std::array<int, 2> pipe_{-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, 3> previous_{};
  bool quitting_ = false;
};

}  // namespace corvane::ui
