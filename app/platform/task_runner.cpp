/*
 * Runs background tasks one at a time, in the order they arrive, on a single worker thread, and
 * posts window tasks to the context object's thread through a queued Qt call wrapped in the guard.
 * The mutex guards both the queue and the stop flag. Destruction sets the flag, drops whatever is
 * queued and joins the worker.
 */
#include "app/platform/task_runner.h"

#include <QMetaObject>

namespace zet::platform {

TQtTaskRunner::TQtTaskRunner(QObject* context,
                             std::function<void(const std::function<void()>&)> guard)
    : context_(context), guard_(std::move(guard)), worker_([this] { Work(); }) {}

TQtTaskRunner::~TQtTaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void TQtTaskRunner::RunInBackground(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TQtTaskRunner::RunOnWindow(std::function<void()> task) {
  QMetaObject::invokeMethod(
      context_, [guard = guard_, task = std::move(task)] { guard(task); }, Qt::QueuedConnection);
}

void TQtTaskRunner::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Stopping is checked before the queue, so no queued task runs once the destructor has set
      // the flag.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace zet::platform
