// The worker thread pictures are decoded on, and the way back to the window's thread.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/core/picture_loader.h"

namespace zet::platform {

class TQtTaskRunner : public ITaskRunner {
 public:
  // Window tasks run through `guard` (which shows what they raise); Qt drops those still
  // queued when `context` goes. `context` owns the runner.
  TQtTaskRunner(QObject* context, std::function<void(const std::function<void()>&)> guard);
  // Waits for the task that runs; the others are dropped.
  ~TQtTaskRunner() override;
  TQtTaskRunner(const TQtTaskRunner&) = delete;
  TQtTaskRunner& operator=(const TQtTaskRunner&) = delete;

  void RunInBackground(std::function<void()> task) override;
  void RunOnWindow(std::function<void()> task) override;

 private:
  void Work();

  QObject* context_;
  std::function<void(const std::function<void()>&)> guard_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace zet::platform
