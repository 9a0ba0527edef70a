// Loads the pictures the window shows on a worker, off the window's thread, and keeps
// the folder neighbours decoded ahead in a small cache bounded by memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"

namespace zet {

// Where the work runs. The window layer runs background tasks one after the other on a
// worker thread and window tasks on its own thread, in the order they were handed over;
// tests run both queues by hand.
class ITaskRunner {
 public:
  virtual ~ITaskRunner() = default;
  virtual void RunInBackground(std::function<void()> task) = 0;
  virtual void RunOnWindow(std::function<void()> task) = 0;
};

// A picture as the view shows it: decoded for one view size, with the parameters and the
// background colour the loader left.
struct TDecodedPicture {
  bool loaded = false;
  // What the loader raised (the file could not be opened); loaded is false then.
  std::exception_ptr error;
  TZEBitmap bitmap;
  TIOParams params;
  TRGB background{0, 0, 0};
  int64_t Bytes() const;
};
using TPicturePtr = std::shared_ptr<const TDecodedPicture>;

// What makes two loads the same: the file as it is on disk now, the view size it is
// decoded for and whether it is turned upright.
struct TPictureKey {
  std::string path;
  int width = 0;
  int height = 0;
  int64_t modified = -1;  // nanoseconds; -1 when the file cannot be looked at
  int64_t size = -1;
  bool upright = false;
  bool operator==(const TPictureKey&) const = default;
};
TPictureKey MakePictureKey(const std::string& path, int width, int height, bool upright);

// A load request: the key and the loader settings to decode with.
struct TPictureJob {
  TPictureKey key;
  TIOParams settings;
  TZEBitmapOrigin origin = zeboBOTTOMLEFT;
};

// Decodes a job. progress receives percentages and answers false when the load is no
// longer wanted.
using TPictureDecoder = std::function<std::shared_ptr<TDecodedPicture>(
    const TPictureJob&, const std::function<bool(int)>&)>;
// The loader's decode: scaled for the view (the settings' OptimizeLoadingParams hints).
std::shared_ptr<TDecodedPicture> DecodePicture(const TPictureJob& job,
                                               const std::function<bool(int)>& progress);

class TPictureLoader {
 public:
  using TDone = std::function<void(const TPicturePtr&)>;
  static constexpr size_t kMaxCached = 3;
  static constexpr int64_t kMaxCachedBytes = int64_t{512} << 20;

  explicit TPictureLoader(ITaskRunner& runner, TPictureDecoder decoder = DecodePicture);
  // Abandons what runs; the worker drops the rest.
  ~TPictureLoader();
  TPictureLoader(const TPictureLoader&) = delete;
  TPictureLoader& operator=(const TPictureLoader&) = delete;

  // The picture for `job`: done runs on the window's thread with it, at once when it is
  // cached, unless another Load or Abandon comes first. A load of another picture that
  // runs is aborted; a preload of the same picture becomes this load.
  void Load(TPictureJob job, TDone done);
  // Decodes these ahead, in this order, after anything Load asked for. Earlier preloads
  // that have not started are dropped.
  void Preload(std::vector<TPictureJob> jobs);
  // The load asked for is no longer wanted: it is aborted and done never runs.
  void Abandon();
  // Whether a Load has not delivered yet.
  bool Busy() const;
  bool Cached(const TPictureKey& key) const;

  // Percentages of the running Load, on the window's thread.
  std::function<void(int)> onProgress;

 private:
  struct TState;
  std::shared_ptr<TState> state_;
  ITaskRunner& runner_;
};

}  // namespace zet
