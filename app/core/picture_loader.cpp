/*
 * Decodes pictures in background tasks and hands them to the window thread, keeping a few recent
 * decodes under a count and byte budget. The loader and every task it queues share one TState
 * through shared_ptr, so a task still queued when the loader is destroyed finds closed set and
 * does nothing. Load and Preload fill the pending job and the preload queue under the mutex, then
 * queue Work, which drains them one decode at a time with Load first. Tickets tie a delivery to
 * the Load that asked for it: a result or progress report whose ticket is no longer wanted is
 * dropped on the window thread.
 */
#include "app/core/picture_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "loader/io.h"

namespace zet {

// Memory charged to the cache: the main bitmap's rows plus the alpha channel's rows, when
// AlphaChannelOpt gives one.
int64_t TDecodedPicture::Bytes() const {
  const TZEBitmap& b = bitmap;
  int64_t bytes = b.Rowlen() * b.Height();
  if (auto* alpha = const_cast<TZEBitmap&>(b).AlphaChannelOpt())
    bytes += alpha->Rowlen() * alpha->Height();
  return bytes;
}

TPictureKey MakePictureKey(const std::string& path, int width, int height, bool upright) {
  TPictureKey key{path, width, height, -1, -1, upright};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Modification time in nanoseconds, so a rewritten file gets a new key. When stat fails,
    // modified and size stay -1, and the key still compares by path and view size.
    key.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    key.size = st.st_size;
  }
  return key;
}

std::shared_ptr<TDecodedPicture> DecodePicture(const TPictureJob& job,
                                               const std::function<bool(int)>& progress) {
  auto picture = std::make_shared<TDecodedPicture>();
  picture->bitmap.SetOrigin(job.origin);
  TZetIO io(&picture->bitmap);
  // The record's attached bitmap only gives its defaults when it is built; the copy's
  // other fields are the view's settings.
  io.Params = job.settings;
  io.Params.SetImageIndex(0);
  io.OnProgress = [&progress](TZetIO& sender, int percent) {
    // A false answer from progress, as the worker gives once abort is set, sets the io's Aborting
    // flag.
    if (progress && !progress(percent)) sender.Aborting = true;
  };
  try {
    picture->loaded = io.LoadFromFile(job.key.path, true);
  } catch (...) {
    // What the load raised is kept in the picture instead of leaving this function, so the worker
    // still gets a picture to cache and deliver.
    picture->error = std::current_exception();
  }
  picture->params = io.Params;
  picture->background = io.Background;
  return picture;
}

struct TPictureLoader::TState {
  mutable std::mutex mutex;
  TPictureDecoder decoder;
  ITaskRunner* runner = nullptr;
  bool closed = false;
  // Most recently used last.
  std::deque<std::pair<TPictureKey, TPicturePtr>> cache;
  // The ticket of the Load whose done is wanted; 0 for none.
  unsigned wanted = 0;
  unsigned lastTicket = 0;
  TDone done;
  std::optional<TPictureJob> load;  // asked for, not started
  std::deque<TPictureJob> preloads;
  // The decode that runs; ticket 0 for a preload nobody waits for.
  struct TRunning {
    TPictureKey key;
    unsigned ticket = 0;
    std::shared_ptr<std::atomic<bool>> abort;
  };
  std::optional<TRunning> running;
  std::function<void(int)>* onProgress = nullptr;

  // Returns the picture for an exactly equal key and moves it to the back, making it the most
  // recently used.
  TPicturePtr Find(const TPictureKey& key) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (it->first == key) {
        auto entry = std::move(*it);
        cache.erase(it);
        cache.push_back(std::move(entry));
        return cache.back().second;
      }
    }
    return nullptr;
  }

  void Keep(const TPictureKey& key, const TPicturePtr& picture) {
    // An older state of the same file is of no use any more.
    std::erase_if(cache, [&key](const auto& entry) {
      const TPictureKey& k = entry.first;
      return k.path == key.path && k.width == key.width && k.height == key.height &&
             k.upright == key.upright;
    });
    // A picture bigger than the whole byte budget is not cached at all.
    if (picture->Bytes() > kMaxCachedBytes) return;
    cache.emplace_back(key, picture);
    int64_t bytes = 0;
    for (const auto& entry : cache) bytes += entry.second->Bytes();
    // Evicts from the front, the least recently used, until both limits hold; for example, a
    // fourth picture pushes out the oldest of three.
    while (cache.size() > kMaxCached || bytes > kMaxCachedBytes) {
      bytes -= cache.front().second->Bytes();
      cache.pop_front();
    }
  }

  void AbortRunning() {
    if (running) running->abort->store(true);
  }

  // One decode on the worker; false when there was nothing to do.
  static bool RunOne(const std::shared_ptr<TState>& state) {
    std::unique_lock lock(state->mutex);
    if (state->closed) return false;
    TPictureJob job;
    unsigned ticket = 0;
    if (state->load) {
      job = std::move(*state->load);
      state->load.reset();
      ticket = state->wanted;
    } else if (!state->preloads.empty()) {
      job = std::move(state->preloads.front());
      state->preloads.pop_front();
      // A preload that an earlier decode already cached is skipped; returning true keeps Work
      // going to the next job.
      if (state->Find(job.key)) return true;
    } else {
      return false;
    }
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // Recorded before unlocking so that Load can see this decode and either adopt it by setting
    // its ticket or abort it.
    state->running = TRunning{job.key, ticket, abort};
    lock.unlock();

    auto progress = [&state, &abort](int percent) {
      if (abort->load()) return false;
      std::lock_guard guard(state->mutex);
      // The ticket is read at each report because Load may adopt a running preload and give it a
      // ticket midway.
      const unsigned ticket = state->running ? state->running->ticket : 0;
      if (ticket != 0) {
        state->runner->RunOnWindow([state, ticket, percent] {
          std::function<void(int)>* callback = nullptr;
          {
            std::lock_guard guard(state->mutex);
            // Checked again on the window thread, because a newer Load, Abandon or the destructor
            // may have changed wanted or cleared onProgress since the report was posted.
            if (state->closed || state->wanted != ticket) return;
            callback = state->onProgress;
          }
          if (callback && *callback) (*callback)(percent);
        });
      }
      return true;
    };
    TPicturePtr picture = state->decoder(job, progress);

    lock.lock();
    // Re-read after the decode for the same reason: an adopting Load may have set a ticket the job
    // started without.
    ticket = state->running ? state->running->ticket : 0;
    state->running.reset();
    // An aborted or failed decode is neither cached nor delivered; true lets Work move on to the
    // next queued job.
    if (abort->load() || state->closed || !picture) return true;
    state->Keep(job.key, picture);
    if (ticket != 0) {
      state->runner->RunOnWindow([state, ticket, picture] {
        TDone done;
        {
          std::lock_guard guard(state->mutex);
          // Only the Load still wanted gets the picture. Resetting wanted to 0 makes Busy report
          // false, and done is moved out so it runs once, outside the lock.
          if (state->closed || state->wanted != ticket) return;
          state->wanted = 0;
          done = std::move(state->done);
        }
        if (done) done(picture);
      });
    }
    return true;
  }

  static void Work(const std::shared_ptr<TState>& state) {
    // Each call to RunInBackground queues another Work. A Work that finds the queues already
    // drained by an earlier one returns at once.
    while (RunOne(state)) {
    }
  }
};

TPictureLoader::TPictureLoader(ITaskRunner& runner, TPictureDecoder decoder)
    : state_(std::make_shared<TState>()), runner_(runner) {
  state_->decoder = std::move(decoder);
  state_->runner = &runner;
  // The state points at the loader's own onProgress member; the destructor nulls this pointer
  // under the lock.
  state_->onProgress = &onProgress;
}

TPictureLoader::~TPictureLoader() {
  std::lock_guard guard(state_->mutex);
  // Tasks already queued hold the state and see closed, so they neither start decodes nor call
  // done.
  state_->closed = true;
  state_->onProgress = nullptr;
  state_->done = nullptr;
  state_->load.reset();
  state_->preloads.clear();
  state_->AbortRunning();
}

void TPictureLoader::Load(TPictureJob job, TDone done) {
  std::unique_lock lock(state_->mutex);
  // Each Load takes a new ticket, so deliveries meant for earlier Loads fail the wanted check.
  const unsigned ticket = ++state_->lastTicket;
  state_->load.reset();
  state_->preloads.clear();
  if (TPicturePtr cached = state_->Find(job.key)) {
    // A load of another picture that runs is not wanted any more; a preload goes on.
    if (state_->running && state_->running->ticket != 0) state_->AbortRunning();
    state_->wanted = 0;
    state_->done = nullptr;
    lock.unlock();
    if (done) done(cached);
    return;
  }
  state_->wanted = ticket;
  state_->done = std::move(done);
  // The same picture is already decoding and not aborted. Giving it this ticket turns it into this
  // Load without starting over.
  if (state_->running && state_->running->key == job.key && !state_->running->abort->load()) {
    state_->running->ticket = ticket;
    return;
  }
  // Any other running decode is aborted, and its result is dropped rather than cached.
  state_->AbortRunning();
  state_->load = std::move(job);
  lock.unlock();
  runner_.RunInBackground([state = state_] { TState::Work(state); });
}

void TPictureLoader::Preload(std::vector<TPictureJob> jobs) {
  {
    std::lock_guard guard(state_->mutex);
    state_->preloads.clear();
    for (TPictureJob& job : jobs) {
      // Jobs equal to the running decode or already in the cache are not queued again.
      if (state_->running && state_->running->key == job.key) continue;
      bool cached = false;
      for (const auto& entry : state_->cache) cached = cached || entry.first == job.key;
      if (!cached) state_->preloads.push_back(std::move(job));
    }
    if (state_->preloads.empty()) return;
  }
  runner_.RunInBackground([state = state_] { TState::Work(state); });
}

void TPictureLoader::Abandon() {
  std::lock_guard guard(state_->mutex);
  state_->wanted = 0;
  state_->done = nullptr;
  state_->load.reset();
  // Only a running Load is aborted; a running preload finishes and is cached.
  if (state_->running && state_->running->ticket != 0) state_->AbortRunning();
}

bool TPictureLoader::Busy() const {
  std::lock_guard guard(state_->mutex);
  // wanted is non-zero from a Load that missed the cache until its picture is handed over, or
  // until Abandon or a cached Load clears it.
  return state_->wanted != 0;
}

bool TPictureLoader::Cached(const TPictureKey& key) const {
  std::lock_guard guard(state_->mutex);
  for (const auto& entry : state_->cache)
    if (entry.first == key) return true;
  return false;
}

}  // namespace zet
