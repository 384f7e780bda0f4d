// The page host's channel: frames survive any split of the byte stream, and input that is not
// ours breaks the stream without throwing or holding more than one frame's worth of bytes.
#include "page_host/channel/page_channel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tovrane::shell::channel {
namespace {

using nlohmann::json;

std::string frame_of(std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string f;
  f += static_cast<char>(n >> 24);
  f += static_cast<char>((n >> 16) & 0xFF);
  f += static_cast<char>((n >> 8) & 0xFF);
  f += static_cast<char>(n & 0xFF);
  f += text;
  return f;
}

std::vector<json> drain(FrameReader& r) {
  std::vector<json> out;
  while (auto m = r.next()) out.push_back(*m);
  return out;
}

TEST(PageChannel, MessagesSurviveAnySplitOfTheStream) {
  const std::vector<json> sent = {
      json{{"t", "call"}, {"label", "settings"}, {"args", "{\"a\":[1,2,{\"b\":\"\\u00e9\"}]}"}},
      json{{"t", "event"}, {"payload", std::string(70000, 'x')}},
      json{{"t", "quit"}},
  };
  std::string stream;
  for (const auto& m : sent) stream += encode(m).value();
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5), std::size_t(4096), stream.size()}) {
    FrameReader r;
    std::vector<json> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      ASSERT_TRUE(r.feed(stream.data() + i, std::min(chunk, stream.size() - i)));
      for (auto& m : drain(r)) got.push_back(m);
    }
    EXPECT_EQ(got, sent) << "chunk " << chunk;
    EXPECT_FALSE(r.broken());
    EXPECT_EQ(r.buffered(), 0u);
  }
}

TEST(PageChannel, InputThatIsNotOursBreaksTheStream) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string lone_surrogate_free_but_bad_utf8 = frame_of("{\"t\":\"x\",\"s\":\"\xff\xfe\"}");
  std::string deep = "{\"t\":\"x\",\"a\":" + std::string(40, '[') + std::string(40, ']') + "}";
  const std::vector<Case> cases = {
      {"an empty frame", std::string(4, '\0')},
      {"a frame over the limit", std::string("\x7f\xff\xff\xff", 4) + "{}"},
      {"text that is not JSON", frame_of("{\"t\":")},
      {"an array", frame_of("[1,2]")},
      {"no type", frame_of("{\"label\":\"settings\"}")},
      {"a type that is not a string", frame_of("{\"t\":3}")},
      {"an empty type", frame_of("{\"t\":\"\"}")},
      {"invalid UTF-8", lone_surrogate_free_but_bad_utf8},
      {"nesting deeper than a message", frame_of(deep)},
  };
  for (const Case& c : cases) {
    FrameReader r(1024);
    r.feed(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(drain(r).empty()) << c.what;
    EXPECT_TRUE(r.broken()) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
    // Broken stays broken: what follows is not read, even a good message.
    const std::string good = encode(json{{"t", "ok"}}).value();
    EXPECT_FALSE(r.feed(good.data(), good.size())) << c.what;
    EXPECT_FALSE(r.next()) << c.what;
  }
}

TEST(PageChannel, AnOversizedFrameIsRefusedFromItsHeaderAlone) {
  // A peer announcing a huge frame is refused before its body arrives: nothing is held for it.
  FrameReader r(1024);
  const std::string ok = encode(json{{"t", "a"}}).value();
  std::string header = "\x00\x00\x08\x00";  // 2048 bytes
  header = std::string("\x00\x00\x08\x00", 4);
  ASSERT_TRUE(r.feed(ok.data(), ok.size()));
  EXPECT_EQ(drain(r).size(), 1u);
  EXPECT_FALSE(r.feed(header.data(), header.size()));
  EXPECT_TRUE(r.broken());
  EXPECT_EQ(r.buffered(), 0u);

  // The same after a whole message in the same read: the message is delivered, then the stream breaks.
  FrameReader s(1024);
  const std::string both = ok + header + std::string(600, 'x');
  s.feed(both.data(), both.size());
  EXPECT_EQ(drain(s).size(), 1u);
  EXPECT_TRUE(s.broken());
}

TEST(PageChannel, TheWriterRefusesMessagesOverTheLimitAndAPeerThatStopsReading) {
  EXPECT_FALSE(encode(json{{"t", "x"}, {"v", std::string(2000, 'a')}}, 1024).has_value());
  EXPECT_TRUE(encode(json{{"t", "x"}, {"v", std::string(900, 'a')}}, 1024).has_value());
  // Text that is not UTF-8 is written with replacement characters, never thrown on.
  auto bad = encode(json{{"t", "x"}, {"v", std::string("a\xff")}});
  ASSERT_TRUE(bad);
  FrameReader r;
  r.feed(bad->data(), bad->size());
  auto m = r.next();
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["v"], "a\xEF\xBF\xBD");

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FrameWriter w(300000);
  const std::string big = encode(json{{"t", "x"}, {"v", std::string(100000, 'a')}}).value();
  ASSERT_TRUE(w.push(big));
  ASSERT_TRUE(w.push(big));
  EXPECT_FALSE(w.push(big + big)) << "a peer this far behind is given up on";
  // The socket takes what it can; the rest waits.
  ASSERT_TRUE(w.flush(fds[0]));
  std::string received;
  char buf[65536];
  while (w.pending() || received.size() < 2 * big.size()) {
    const ssize_t n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) received.append(buf, static_cast<std::size_t>(n));
    ASSERT_TRUE(w.flush(fds[0]));
  }
  EXPECT_EQ(received, big + big);
  ::close(fds[1]);
  ASSERT_TRUE(w.push(big));
  EXPECT_FALSE(w.flush(fds[0])) << "the peer is gone";
  ::close(fds[0]);
}

TEST(PageChannel, TypedMembersNeverThrow) {
  const json m = {{"t", "x"}, {"s", "a"}, {"b", true}, {"i", 7}, {"d", 1.5}, {"u", 18446744073709551615ull}};
  EXPECT_EQ(string_member(m, "s"), "a");
  EXPECT_EQ(string_member(m, "b"), std::nullopt);
  EXPECT_EQ(bool_member(m, "b"), true);
  EXPECT_EQ(bool_member(m, "i"), std::nullopt);
  EXPECT_EQ(int_member(m, "i"), 7);
  EXPECT_EQ(int_member(m, "d"), std::nullopt);
  EXPECT_EQ(int_member(m, "u"), std::nullopt);
  EXPECT_EQ(number_member(m, "d"), 1.5);
  EXPECT_EQ(number_member(m, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tovrane::shell::channel
