// Pictures decoded on the worker: the window shows them in the order the user asked,
// abandons loads nobody wants, keeps the folder neighbours ready and notices changed files.
#include "app/core/picture_loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/main_form.h"
#include "fakes.h"
#include "image_fixtures.h"
#include "test_util.h"

namespace zet {
namespace {

using namespace zet::testing;
namespace fs = std::filesystem;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

class StepTest : public ::testing::Test, protected FakeMainPorts {
 protected:
  StepTest() : form("fMainZET") {
    WriteString(dir / "OstrelZET.ini", "[GENERAL]\nUTF=1\nLanguage=EN\n");
    WriteString(dir / "OstrelZET_EN.lng", "[MESSAGES]\nMsgErrorNotRead=could not be read\n");
    ports.tasks = &tasks;
    main = std::make_unique<TfMainZET>(form, ports, dir.Path());
    main->xdgConfigHome = dir / "config";
    main->FormCreate({});
  }

  // A folder a.bmp, b.bmp, ... with one colour each, opened at its first entry.
  std::string OpenFolder(const std::vector<Rgb>& colours) {
    const std::string pics = dir / "pics";
    fs::create_directory(pics);
    for (size_t i = 0; i < colours.size(); ++i) WriteBytes(Pic(i), MakeBmp(4, 4, colours[i]));
    folderDialog.answer = pics;
    main->actOpenFolderExecute();
    return pics;
  }
  std::string Pic(size_t i) { return dir / ("pics/" + std::string(1, char('a' + i)) + ".bmp"); }
  bool Cached(size_t i) {
    return main->Loader()->Cached(MakePictureKey(Pic(i), view.width, view.height, false));
  }
  uint32_t Shown() { return view.bitmap.IsEmpty() ? 0xFFFFFFFF : view.Centre(); }

  TempDir dir;
  TForm form;
  FakeScreen screen;
  FakeTasks tasks;
  std::unique_ptr<TfMainZET> main;
  MessageRecorder rec;
};

TEST_F(StepTest, PictureIsShownWhenReadyAndItsNeighboursArePreloaded) {
  OpenFolder({kRed, kGreen, kBlue, kWhite});
  // Asked for, not decoded yet: the window shows nothing new and is not blocked.
  EXPECT_TRUE(main->Loading());
  EXPECT_TRUE(view.bitmap.IsEmpty());
  EXPECT_EQ(status.panels[5], "");
  tasks.RunAll();
  EXPECT_FALSE(main->Loading());
  EXPECT_EQ(Shown(), 0xFF0000u);
  EXPECT_EQ(status.panels[5], Pic(0));
  EXPECT_EQ(status.panels[4], "1 / 4");
  EXPECT_TRUE(actions.enabled["actCopy"]);
  EXPECT_TRUE(Cached(1));
  EXPECT_FALSE(Cached(2));

  // The next one is ready: shown at once, with the transition, nothing decoded.
  main->actNextExecute();
  EXPECT_FALSE(main->Loading());
  EXPECT_EQ(Shown(), 0x00FF00u);
  EXPECT_EQ(status.panels[5], Pic(1));
  EXPECT_EQ(status.panels[4], "2 / 4");
  EXPECT_EQ(view.calls, (std::vector<std::string>{"prepare", "right 200"}));
  tasks.RunAll();
  EXPECT_TRUE(Cached(2));

  // Back, then back again: the direction of travel is preloaded first and the picture
  // that fell out of the cache is decoded again.
  main->actPriorExecute();
  EXPECT_EQ(Shown(), 0xFF0000u);
  tasks.RunAll();
  main->actLastExecute();
  EXPECT_TRUE(main->Loading());
  tasks.RunAll();
  EXPECT_EQ(Shown(), 0xFFFFFFu);
  EXPECT_EQ(status.panels[4], "4 / 4");
  EXPECT_TRUE(Cached(2));
}

TEST_F(StepTest, LaterStepWinsOverLoadsStillRunning) {
  OpenFolder({kRed, kGreen, kBlue, kWhite});
  tasks.RunAll();
  view.calls.clear();
  // Two steps to pictures not decoded yet, before the worker gets to them.
  main->actLastExecute();
  main->actPriorExecute();
  tasks.RunAll();
  EXPECT_EQ(Shown(), 0x0000FFu);
  EXPECT_EQ(status.panels[5], Pic(2));
  EXPECT_EQ(status.panels[4], "3 / 4");
  // The abandoned step's transition never ran; the shown one's ran once.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"prepare", "prepare", "left 200"}));

  // A step to a cached picture while an uncached one is on its way (the cache holds the
  // three around c; a fell out).
  main->actFirstExecute();
  main->actLastExecute();
  EXPECT_EQ(Shown(), 0xFFFFFFu);
  tasks.RunAll();
  EXPECT_EQ(Shown(), 0xFFFFFFu);
  EXPECT_EQ(status.panels[5], Pic(3));

  // Esc: the load is dropped and the view keeps its picture.
  main->actFirstExecute();
  main->AbandonLoad();
  EXPECT_FALSE(main->Loading());
  tasks.RunAll();
  EXPECT_EQ(Shown(), 0xFFFFFFu);
  EXPECT_EQ(status.panels[5], Pic(3));
}

TEST_F(StepTest, ChangedFileIsDecodedAgain) {
  OpenFolder({kRed, kGreen});
  tasks.RunAll();
  ASSERT_TRUE(Cached(1));
  // Replaced on disk after it was preloaded.
  WriteBytes(Pic(1), MakeBmp(4, 4, kBlue));
  fs::last_write_time(Pic(1), fs::last_write_time(Pic(1)) + std::chrono::seconds(5));
  main->actNextExecute();
  EXPECT_TRUE(main->Loading());
  tasks.RunAll();
  EXPECT_EQ(Shown(), 0x0000FFu);

  // Deleted after it was cached: the step reports the file, not the old picture.
  main->actPriorExecute();
  ASSERT_EQ(Shown(), 0xFF0000u);
  tasks.RunAll();
  fs::remove(Pic(1));
  main->actNextExecute();
  EXPECT_ANY_THROW(tasks.RunAll());
  EXPECT_TRUE(view.bitmap.IsEmpty());
  EXPECT_EQ(status.panels[5], Pic(1) + " (could not be read)");
}

TEST_F(StepTest, FailedPreloadShowsOnlyWhenSteppedTo) {
  OpenFolder({kRed, kGreen});
  WriteBytes(Pic(1), {'B', 'M', 0, 0, 0});
  tasks.RunAll();
  ASSERT_TRUE(Cached(1));
  EXPECT_EQ(status.panels[5], Pic(0));
  EXPECT_EQ(Shown(), 0xFF0000u);
  EXPECT_TRUE(rec.messages.empty());
  main->actNextExecute();
  EXPECT_EQ(status.panels[5], Pic(1) + " (could not be read)");
  EXPECT_TRUE(view.bitmap.IsEmpty());
  EXPECT_EQ(status.panels[2], "");
}

// The loader alone, with a decoder the test controls.
struct ScriptedDecoder {
  std::shared_ptr<TDecodedPicture> operator()(const TPictureJob& job,
                                              const std::function<bool(int)>& progress) {
    decoded.push_back(job.key.path);
    if (during) {
      auto hook = std::move(during);
      during = nullptr;
      hook();
    }
    aborted.push_back(!progress(50));
    auto picture = std::make_shared<TDecodedPicture>();
    picture->loaded = picture->bitmap.Allocate(2, 2, 255, TRGB{1, 2, 3});
    return picture;
  }
  std::vector<std::string> decoded;
  std::vector<bool> aborted;
  std::function<void()> during;
};

TPictureJob Job(const std::string& path) {
  TPictureJob job;
  job.key = TPictureKey{path, 100, 100, 1, 1, false};
  return job;
}

TEST(PictureLoader, SupersededLoadIsAbortedAndNeverDelivered) {
  FakeTasks tasks;
  ScriptedDecoder script;
  TPictureLoader loader(tasks, std::ref(script));
  std::vector<std::string> shown;
  std::vector<int> progress;
  loader.onProgress = [&](int percent) { progress.push_back(percent); };
  // While "a" decodes, the window asks for "b".
  script.during = [&] { loader.Load(Job("b"), [&](const TPicturePtr&) { shown.push_back("b"); }); };
  loader.Load(Job("a"), [&](const TPicturePtr&) { shown.push_back("a"); });
  tasks.RunAll();
  EXPECT_EQ(script.decoded, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(script.aborted, (std::vector<bool>{true, false}));
  EXPECT_EQ(shown, (std::vector<std::string>{"b"}));
  EXPECT_EQ(progress, (std::vector<int>{50}));  // b's only
  // The aborted picture was not kept; the finished one was.
  EXPECT_FALSE(loader.Cached(Job("a").key));
  EXPECT_TRUE(loader.Cached(Job("b").key));
}

TEST(PictureLoader, RunningPreloadBecomesTheLoadAndCacheKeepsThree) {
  FakeTasks tasks;
  ScriptedDecoder script;
  TPictureLoader loader(tasks, std::ref(script));
  std::vector<std::string> shown;
  auto show = [&](const char* name) {
    return [&shown, name](const TPicturePtr&) { shown.push_back(name); };
  };
  script.during = [&] { loader.Load(Job("b"), show("b")); };
  loader.Preload({Job("b"), Job("c")});
  tasks.RunAll();
  // b was not decoded twice, and c was dropped by the step.
  EXPECT_EQ(script.decoded, (std::vector<std::string>{"b"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"b"}));

  for (const char* name : {"c", "d", "e"}) {
    loader.Load(Job(name), show(name));
    tasks.RunAll();
  }
  EXPECT_FALSE(loader.Cached(Job("b").key));
  for (const char* name : {"c", "d", "e"}) EXPECT_TRUE(loader.Cached(Job(name).key));
  // A cached picture is delivered at once, without the worker.
  loader.Load(Job("c"), show("c again"));
  EXPECT_EQ(shown.back(), "c again");
  EXPECT_TRUE(tasks.background.empty());
  EXPECT_EQ(script.decoded.size(), 4u);
}

}  // namespace
}  // namespace zet
