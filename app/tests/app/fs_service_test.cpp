// The pages' file reads are served on the runtime's blocking pool: the calling (UI) thread
// returns at once and the answer comes from the pool.
#include "app/page_services.h"
#include "files/file_faults.h"
#include "shell/fake_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace tovrane {
namespace {

using nlohmann::json;
using tovrane::testing::ScratchFolder;

struct Answered {
  std::thread::id thread;
  bool ok = false;
  std::string text;
};

class FsServiceTest : public ::testing::Test {
 protected:
  FsServiceTest()
      : host_(std::make_shared<shell::FakeShellHost>()),
        executor_(std::make_shared<runtime::Executor>()),
        app_(host_, executor_, std::make_shared<AppContext>(build_app_context())),
        service_(fs_service(app_, std::make_shared<shell::FsScope>(std::vector<std::filesystem::path>{dir_.path()}))) {}
  ~FsServiceTest() override { executor_->stop(); }

  std::future<Answered> call(const std::string& op, json args, bool bytes = false) {
    auto promise = std::make_shared<std::promise<Answered>>();
    shell::PageCall c;
    c.label = "settings";
    c.name = "plugin:fs|" + op;
    c.args.value = std::move(args);
    c.args.bytes = bytes;
    c.responder = std::make_shared<shell::Responder>([promise](bool ok, std::string text) {
      promise->set_value(Answered{std::this_thread::get_id(), ok, std::move(text)});
    });
    service_(op, std::move(c));
    return promise->get_future();
  }

  static Answered get(std::future<Answered>& f) {
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Answered{{}, false, "no answer"};
    return f.get();
  }

  ScratchFolder dir_;
  std::shared_ptr<shell::FakeShellHost> host_;
  std::shared_ptr<runtime::Executor> executor_;
  AppHandle app_;
  shell::ServiceHandler service_;
};

TEST_F(FsServiceTest, ReadsAreServedOffTheCallingThread) {
  tovrane::testing::put(dir_ / "notes.txt", "one\ntwo");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  const std::thread::id caller = std::this_thread::get_id();

  auto text = call("read_text_file", {{"path", (dir_ / "notes.txt").string()}});
  auto fifo = call("read_text_file", {{"path", (dir_ / "pipe").string()}});
  const Answered read = get(text);
  EXPECT_NE(read.thread, caller);
  EXPECT_EQ(std::make_pair(read.ok, read.text), std::make_pair(true, std::string(R"("one\ntwo")")));
  const Answered refused = get(fifo);
  EXPECT_NE(refused.thread, caller);
  EXPECT_EQ(std::make_pair(refused.ok, refused.text),
            std::make_pair(false, json("cannot read " + (dir_ / "pipe").string() + ": not a regular file").dump()));
}

// Bytes come back as a list of numbers the page can take, up to the most a page may read that
// way; a larger file is refused, whatever its size, without the list being made.
TEST_F(FsServiceTest, ByteReadsAreAnsweredAsANumberListUpToTheirLimit) {
  const std::size_t limit = shell::FsScope::kMaxByteRead;
  tovrane::testing::put(dir_ / "small.bin", std::string("\x00\xff\n7", 4));
  tovrane::testing::put(dir_ / "at-limit.bin", std::string(limit, '\x80'));
  tovrane::testing::put(dir_ / "over-limit.bin", std::string(limit + 1, 'a'));

  auto small = call("read_file", {{"path", (dir_ / "small.bin").string()}});
  EXPECT_EQ(get(small).text, "[0,255,10,55]");

  auto at_limit = call("read_file", {{"path", (dir_ / "at-limit.bin").string()}});
  const Answered whole = get(at_limit);
  ASSERT_TRUE(whole.ok);
  EXPECT_EQ(json::parse(whole.text), json(std::vector<int>(limit, 128)));

  auto over = call("read_file", {{"path", (dir_ / "over-limit.bin").string()}});
  const Answered refused = get(over);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, json("cannot read " + (dir_ / "over-limit.bin").string() + ": larger than the " +
                               std::to_string(limit) + " bytes a page may read")
                              .dump());
  // Text reads keep the wider limit of the files the program writes.
  auto text = call("read_text_file", {{"path", (dir_ / "over-limit.bin").string()}});
  EXPECT_TRUE(get(text).ok);
}

}  // namespace
}  // namespace tovrane
