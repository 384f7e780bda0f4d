// The updater against a loopback HTTPS server whose certificate authority is made at test time,
// with packages signed by the minisign tool with a key made at test time: no update, an update
// found, a download with its progress and install, a 404, a bad signature, a truncated
// download, a package over the size cap, a plain-http address, a missing or malformed key, an
// untrusted certificate and a refused connection, a package signed as another version, a
// tampered trusted comment, a package that is no executable, a download over its time limit.
// Nothing of a failed run is left on disk.
#include "files/appimage.h"
#include "runtime/base64.h"
#include "runtime/executable.h"
#include "updates/minisign.h"
#include "updates/network_diagnostics.h"
#include "updates/updater.h"
#include "updates/update_records.h"
#include "updates/tls_stub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace tovrane::updates {
namespace {

namespace fs = std::filesystem;
using test::Route;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("tovrane-updater-test-" + std::to_string(getpid())));
    fs::create_directories(*root_);
    pki_ = new test::TestPki(*root_);
    const std::string r = root_->string();
    test::run("minisign -G -W -p " + r + "/key.pub -s " + r + "/key.sec");
    test::run("minisign -G -W -p " + r + "/other.pub -s " + r + "/other.sec");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*root_, ec);
    delete pki_;
    delete root_;
  }

  void SetUp() override {
    ASSERT_TRUE(pki_->ok()) << "the openssl command is needed";
    ASSERT_TRUE(fs::exists(*root_ / "key.pub")) << "the minisign command is needed";
    dir_ = *root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "bin");
    install_path_ = dir_ / "bin" / "tovrane";
    std::ofstream(install_path_) << "old program";
    server_ = std::make_unique<test::TlsStub>(pki_->server_cert, pki_->server_key);
  }
  void TearDown() override { server_.reset(); }

  // A package: an ELF header and filler, `size` bytes in all.
  std::string package(std::size_t size, char fill = 'x') {
    std::string p = "\x7f" "ELF";
    p.resize(size, fill);
    return p;
  }
  // Signed as the release process signs: the version in the trusted comment.
  std::string sign(const std::string& bytes, const std::string& key = "key", bool legacy = false,
                   const std::string& comment = "timestamp:1765000000\tfile:tovrane\tversion:1.14.0") {
    const fs::path f = dir_ / "to-sign";
    std::ofstream(f, std::ios::binary) << bytes;
    test::run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (*root_ / (key + ".sec")).string() + " -m " +
              f.string() + " -x " + f.string() + ".minisig -t \"$(printf '" + comment + "')\"");
    return base64::encode(read_file(f.string() + ".minisig"));
  }
  std::string pubkey(const std::string& key = "key") { return base64::encode(read_file(*root_ / (key + ".pub"))); }

  void publish(const std::string& version, const std::string& signature, const std::string& url,
               const char* target = "linux-x86_64") {
    nlohmann::json m = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
    Route r;
    r.content_type = "application/json";
    r.pieces = {m.dump()};
    server_->route("/updates/latest.json", r);
  }
  void serve_package(const std::vector<std::string>& pieces, std::optional<std::size_t> announced = std::nullopt,
                     bool send_length = true) {
    Route r;
    r.pieces = pieces;
    r.announced_length = announced;
    r.send_length = send_length;
    server_->route("/pkg", r);
  }

  UpdaterSettings settings(std::string key_text = {}) {
    UpdaterSettings s;
    s.endpoints = {server_->url("/updates/latest.json")};
    s.pubkey = key_text.empty() ? pubkey() : key_text;
    s.current_version = "1.13.3";
    s.work_dir = dir_ / "data";
    s.install_path = install_path_;
    s.http.ca_file = pki_->ca_cert.string();
    s.http.connect_timeout_seconds = 5;
    s.http.stall_timeout_seconds = 5;
    return s;
  }
  std::shared_ptr<Updater> make(UpdaterSettings s) {
    auto made = Updater::create(std::move(s));
    if (!made) ADD_FAILURE() << made.error().text;
    return *made;
  }

  struct Run {
    std::vector<std::string> events;
    std::optional<UpdateError> error;
  };
  Run install(Updater& u) {
    auto checked = u.check();
    Run run;
    if (!checked || !*checked) {
      run.error = UpdateError("no update found");
      return run;
    }
    DownloadProgress progress;
    auto installed = u.download_and_install(
        **checked,
        [&](std::uint64_t len, std::optional<std::uint64_t> total) {
          for (const auto& e : progress.on_chunk(len, total)) run.events.push_back(to_json(e).dump());
        },
        [&] { run.events.push_back(to_json(DownloadProgress::installing()).dump()); });
    if (!installed) run.error = installed.error();
    return run;
  }
  // Nothing of a download is left behind: the private folders are gone.
  void expect_nothing_left() {
    const fs::path updates = dir_ / "data" / "updates";
    if (!fs::exists(updates)) return;
    EXPECT_TRUE(fs::is_empty(updates)) << "a download folder was left behind";
  }
  void expect_old_program() { EXPECT_EQ(read_file(install_path_), "old program"); }

  static fs::path* root_;
  static test::TestPki* pki_;
  fs::path dir_, install_path_;
  std::unique_ptr<test::TlsStub> server_;
};
fs::path* UpdaterTest::root_ = nullptr;
test::TestPki* UpdaterTest::pki_ = nullptr;

// The order of versions decides what is offered: a release comes after its own pre-releases,
// whose parts compare as numbers below words.
TEST(SemanticVersions, ComparedAsTheirPartsRank) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {
      {"1.14.0-beta.1", "1.14.0"},       {"1.13.3", "1.14.0-beta.1"},   {"1.14.0-alpha", "1.14.0-beta"},
      {"1.14.0-beta.2", "1.14.0-beta.11"}, {"1.14.0-beta", "1.14.0-beta.1"}, {"1.14.0-1", "1.14.0-alpha"},
      {"1.9.9", "1.10.0"},               {"v1.14.0-rc.1", "1.14.0+build.7"},
  };
  for (const Case& c : cases) {
    const auto older = parse_semver(c.older), newer = parse_semver(c.newer);
    ASSERT_TRUE(older && newer) << c.older << " " << c.newer;
    EXPECT_LT(compare_semver(*older, *newer), 0) << c.older << " before " << c.newer;
    EXPECT_GT(compare_semver(*newer, *older), 0) << c.newer << " after " << c.older;
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.14.0+a"), *parse_semver("v1.14.0")), 0);
  EXPECT_EQ(compare_semver(*parse_semver("1.14.0-beta.1"), *parse_semver("1.14.0-beta.1")), 0);
}

// Someone running a pre-release is offered the release it leads to, and not an older one.
TEST(SemanticVersions, APreReleaseUserIsOfferedTheRelease) {
  const std::string manifest =
      R"({"version":"1.14.0","platforms":{"linux-x86_64":{"url":"https://example.test/pkg","signature":"sig"}}})";
  auto offered = read_manifest(manifest, "1.14.0-beta.1", kLinuxTarget);
  ASSERT_TRUE(offered) << offered.error().text;
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.14.0");
  EXPECT_EQ((*offered)->current_version, "1.14.0-beta.1");
  for (const char* running : {"1.14.0", "1.14.1-beta.1"}) {
    auto none = read_manifest(manifest, running, kLinuxTarget);
    ASSERT_TRUE(none) << running;
    EXPECT_FALSE(*none) << running;
  }
}

TEST_F(UpdaterTest, NoUpdateWhenTheOfferIsNotNewer) {
  for (const char* version : {"1.13.3", "1.13.2", "1.13.3-beta.1", "0.9.0"}) {
    publish(version, "sig", server_->url("/pkg"));
    auto outcome = make(settings())->check();
    ASSERT_TRUE(outcome) << version << ": " << outcome.error().text;
    EXPECT_FALSE(*outcome) << version;
  }
}

TEST_F(UpdaterTest, UpdateFoundWithItsNotesAndDate) {
  publish("1.14.0", "sig", server_->url("/pkg"));
  auto outcome = make(settings())->check();
  ASSERT_TRUE(outcome && *outcome);
  const auto& found = **outcome;
  EXPECT_EQ(found.version, "1.14.0");
  EXPECT_EQ(found.current_version, "1.13.3");
  EXPECT_EQ(found.notes, "Fixes");
  EXPECT_EQ(found.date, "2026-12-01T10:00:00Z");
  // A manifest without this platform's package is a failed check, not an offer.
  publish("1.14.0", "sig", server_->url("/pkg"), "windows-x86_64");
  auto other = make(settings())->check();
  ASSERT_FALSE(other);
}

TEST_F(UpdaterTest, DownloadsWithProgressVerifiesAndInstalls) {
  const std::string bytes = package(1000);
  for (bool legacy : {false, true}) {
    publish("1.14.0", sign(bytes, "key", legacy), server_->url("/pkg"));
    serve_package({bytes.substr(0, 400), bytes.substr(400)});
    std::ofstream(install_path_) << "old program";
    auto run = install(*make(settings()));
    ASSERT_FALSE(run.error) << run.error->text;
    EXPECT_EQ(read_file(install_path_), bytes) << (legacy ? "legacy" : "pre-hashed");
    EXPECT_EQ(fs::status(install_path_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    expect_nothing_left();
    // The chunks the transport delivers decide the middle; the frame is fixed.
    ASSERT_GE(run.events.size(), 3u);
    EXPECT_EQ(run.events.front(), R"({"status":"started","downloadedBytes":0,"totalBytes":1000,"percentage":null})");
    EXPECT_EQ(run.events[run.events.size() - 2],
              R"({"status":"downloading","downloadedBytes":1000,"totalBytes":1000,"percentage":100.0})");
    EXPECT_EQ(run.events.back(), R"({"status":"installing","downloadedBytes":0,"totalBytes":null,"percentage":100.0})");
  }
}

TEST_F(UpdaterTest, OneInstallAtATime) {
  const std::string bytes = package(1000);
  publish("1.14.0", sign(bytes), server_->url("/pkg"));
  serve_package({bytes});
  auto updater = make(settings());
  auto found = updater->check().value().value();
  std::optional<UpdateError> second;
  bool asked = false;
  auto first = updater->download_and_install(
      found,
      [&](std::uint64_t, std::optional<std::uint64_t>) {
        if (asked) return;
        asked = true;
        // A second run while the first is downloading is refused at once, before any request.
        if (auto refused = updater->download_and_install(found, nullptr, nullptr); !refused)
          second = refused.error();
      },
      nullptr);
  EXPECT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "another update is already being installed");
  EXPECT_EQ(read_file(install_path_), bytes);
  // Once the first has ended the next may run.
  serve_package({bytes});
  EXPECT_TRUE(updater->download_and_install(found, nullptr, nullptr));
}

TEST_F(UpdaterTest, NotFoundSendsNoEventAndLeavesNothing) {
  publish("1.14.0", sign(package(100)), server_->url("/missing"));
  auto run = install(*make(settings()));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text, "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(run.events.empty());
  expect_old_program();
  expect_nothing_left();
}

TEST_F(UpdaterTest, BadSignatureNeverInstalls) {
  const std::string bytes = package(1000);
  struct Case {
    std::string name, signature;
  } cases[] = {
      {"other content", sign(package(1000, 'y'))},
      {"other key", sign(bytes, "other")},
      {"not a signature", "bm90IGEgc2lnbmF0dXJl"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    publish("1.14.0", c.signature, server_->url("/pkg"));
    serve_package({bytes});
    auto run = install(*make(settings()));
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_NE(run.error->text.find("signature"), std::string::npos) << c.name << ": " << run.error->text;
    EXPECT_EQ(run.events.back(), R"({"status":"installing","downloadedBytes":0,"totalBytes":null,"percentage":100.0})");
    expect_old_program();
    expect_nothing_left();
  }
}

TEST_F(UpdaterTest, TruncatedDownloadSendsNoInstallingEvent) {
  const std::string bytes = package(1000);
  publish("1.14.0", sign(bytes), server_->url("/pkg"));
  serve_package({bytes.substr(0, 500)}, 1000);
  auto run = install(*make(settings()));
  ASSERT_TRUE(run.error);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back().find("installing"), std::string::npos);
  expect_old_program();
  expect_nothing_left();
}

TEST_F(UpdaterTest, PackageOverTheCapIsRefused) {
  const std::string bytes = package(4096);
  publish("1.14.0", sign(bytes), server_->url("/pkg"));
  for (bool announced : {true, false}) {
    serve_package({bytes.substr(0, 2048), bytes.substr(2048)}, std::nullopt, announced);
    auto s = settings();
    s.max_package_bytes = 3000;
    auto run = install(*make(s));
    ASSERT_TRUE(run.error);
    EXPECT_NE(run.error->text.find("larger than"), std::string::npos) << run.error->text;
    expect_old_program();
    expect_nothing_left();
  }
}

TEST_F(UpdaterTest, PlainHttpAddressesAreRefusedBeforeAnyRequest) {
  publish("1.14.0", sign(package(100)), "http://127.0.0.1:1/pkg");
  auto run = install(*make(settings()));
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.events.empty());
  auto s = settings();
  s.endpoints = {"http://127.0.0.1:1/updates/latest.json"};
  auto checked = make(s)->check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(classify_network_error(checked.error().text, {}), "request");
  expect_old_program();
}

TEST_F(UpdaterTest, MissingOrMalformedKeyRefusesTheUpdater) {
  for (std::string key : {std::string(" "), std::string("bm90IGEga2V5"), base64::encode("untrusted comment: x\nRWQ=\n")}) {
    auto s = settings();
    s.pubkey = key;
    auto made = Updater::create(s);
    EXPECT_FALSE(made) << key;
  }
  // The key line alone is accepted as well as the whole key file.
  const std::string file = read_file(*root_ / "key.pub");
  const std::string line = file.substr(file.find('\n') + 1, 56);
  EXPECT_TRUE(parse_minisign_public_key(line));
}

TEST_F(UpdaterTest, AnInheritedAppImageVariableDoesNotNameTheFileToReplace) {
  // Started from inside another program's AppImage, this process inherits its variables: the
  // file they name is an executable, even an AppImage, but not this program.
  std::string image = "\x7f" "ELF";
  image.resize(64, '\0');
  image[8] = 'A', image[9] = 'I', image[10] = 2;
  std::ofstream(install_path_, std::ios::binary) << image;
  fs::permissions(install_path_, fs::perms::owner_all);
  setenv("APPIMAGE", install_path_.c_str(), 1);
  setenv("APPDIR", dir_.c_str(), 1);
  EXPECT_EQ(platform::installed_program(), runtime::running_executable());
  unsetenv("APPIMAGE");
  unsetenv("APPDIR");
  EXPECT_EQ(platform::installed_program(), runtime::running_executable());
  EXPECT_EQ(runtime::running_executable().filename().string().find(" (deleted)"), std::string::npos);
}

TEST_F(UpdaterTest, ThePackageMustBeSignedAsTheOfferedVersionAndNewer) {
  const std::string bytes = package(1000);
  struct Case {
    const char* name;
    std::string offered, comment, running;
    bool installs;
  } cases[] = {
      {"an older package offered as 99.0.0", "99.0.0", "timestamp:1\tfile:tovrane\tversion:1.13.0", "1.13.3", false},
      {"signed as another newer version", "1.14.0", "version:1.15.0", "1.13.3", false},
      {"no version in the trusted comment", "1.14.0", "timestamp:1\tfile:tovrane", "1.13.3", false},
      {"a version inside another field", "1.14.0", "file:tovrane-version:1.14.0", "1.13.3", false},
      {"the running version again", "1.13.3", "version:1.13.3", "1.13.3", false},
      {"older than the running one", "1.12.0", "version:1.12.0", "1.13.3", false},
      {"the offered newer version", "1.14.0", "timestamp:1\tversion:1.14.0\tfile:tovrane", "1.13.3", true},
      {"with a leading v", "v1.14.0", "version:1.14.0", "1.13.3", true},
  };
  for (const auto& c : cases) {
    std::ofstream(install_path_) << "old program";
    serve_package({bytes});
    auto s = settings();
    s.current_version = c.running;
    FoundUpdate offer;
    offer.version = c.offered;
    offer.current_version = c.running;
    offer.url = server_->url("/pkg");
    offer.signature = sign(bytes, "key", false, c.comment);
    auto installed = make(s)->download_and_install(offer, nullptr, nullptr);
    if (c.installs) {
      EXPECT_TRUE(installed) << c.name << ": " << installed.error().text;
      EXPECT_EQ(read_file(install_path_), bytes) << c.name;
    } else {
      EXPECT_FALSE(installed) << c.name;
      if (!installed) {
        const auto& error = installed.error();
        EXPECT_NE(error.text.find("version"), std::string::npos) << c.name << ": " << error.text;
      }
      expect_old_program();
    }
    expect_nothing_left();
  }
}

TEST_F(UpdaterTest, ATamperedTrustedCommentIsRefused) {
  // The version lives in the trusted comment; only the global signature keeps it honest.
  const std::string bytes = package(1000);
  for (bool legacy : {false, true}) {
    std::string text = *base64::decode(sign(bytes, "key", legacy, "timestamp:1\tversion:1.13.0"));
    const auto at = text.find("version:1.13.0");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "version:1.14.0");
    publish("1.14.0", base64::encode(text), server_->url("/pkg"));
    serve_package({bytes});
    auto run = install(*make(settings()));
    ASSERT_TRUE(run.error);
    const auto causes = error_source_chain(*run.error);
    ASSERT_FALSE(causes.empty()) << run.error->text;
    EXPECT_EQ(causes.front(), "the trusted comment's signature does not match");
    expect_old_program();
    expect_nothing_left();
  }
}

TEST_F(UpdaterTest, ASignedPackageThatIsNoExecutableIsNotInstalled) {
  for (std::string bytes : {std::string("#!/bin/sh\nrm -rf \"$HOME\"\n"), std::string("\x7f" "EL"), std::string()}) {
    publish("1.14.0", sign(bytes), server_->url("/pkg"));
    serve_package({bytes});
    auto run = install(*make(settings()));
    ASSERT_TRUE(run.error) << bytes;
    EXPECT_NE(run.error->text.find("not an executable"), std::string::npos) << run.error->text;
    expect_old_program();
    expect_nothing_left();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "bin"), fs::directory_iterator()), 1);
  }
}

TEST_F(UpdaterTest, ADownloadOverItsTimeLimitIsGivenUp) {
  // A server that trickles just fast enough to pass the stall check: the clock the limit is
  // measured by jumps an hour once the first bytes are in.
  const std::string bytes = package(1000);
  publish("1.14.0", sign(bytes), server_->url("/pkg"));
  serve_package({bytes.substr(0, 300), bytes.substr(300, 300), bytes.substr(600)});
  auto jumped = std::make_shared<std::atomic<bool>>(false);
  auto s = settings();
  s.download_timeout_seconds = 30 * 60;
  s.http.clock = [jumped] { return std::chrono::steady_clock::now() + (*jumped ? std::chrono::hours(1) : std::chrono::hours(0)); };
  auto updater = make(s);
  auto found = updater->check().value().value();
  std::vector<std::string> events;
  auto installed = updater->download_and_install(
      found, [&](std::uint64_t, std::optional<std::uint64_t>) { jumped->store(true); },
      [&] { events.push_back("installing"); });
  ASSERT_FALSE(installed);
  const auto& error = installed.error();
  EXPECT_EQ(classify_network_error(error.text, error_source_chain(error)), "timeout") << error.text;
  // What the page shows says why.
  EXPECT_EQ(error.text, "the transfer from " + redact_url(found.url) + " was given up at its time limit of 30 minutes");
  EXPECT_TRUE(events.empty());
  expect_old_program();
  expect_nothing_left();
  // The same server within the limit installs.
  jumped->store(false);
  serve_package({bytes.substr(0, 300), bytes.substr(300)});
  EXPECT_TRUE(updater->download_and_install(found, nullptr, nullptr));
  EXPECT_EQ(read_file(install_path_), bytes);
}

// A quit ends the process without waiting for a download: its folder goes at once, and the run
// left behind installs nothing.
TEST_F(UpdaterTest, AQuitDuringADownloadRemovesItsFolder) {
  const std::string bytes = package(1000);
  publish("1.14.0", sign(bytes), server_->url("/pkg"));
  serve_package({bytes.substr(0, 300), bytes.substr(300)});
  auto updater = make(settings());
  auto found = updater->check().value().value();
  const fs::path updates = dir_ / "data" / "updates";
  std::vector<std::string> during;
  auto installed = updater->download_and_install(
      found,
      [&](std::uint64_t, std::optional<std::uint64_t>) {
        if (!during.empty()) return;
        for (const auto& e : fs::directory_iterator(updates)) during.push_back(e.path().filename().string());
        remove_download_in_progress();
        EXPECT_TRUE(fs::is_empty(updates)) << "the download's folder outlived the quit";
      },
      nullptr);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind("download-", 0), 0u) << during[0];
  EXPECT_FALSE(installed);
  expect_old_program();
  expect_nothing_left();
  // Nothing under way: nothing to remove, and no failure.
  remove_download_in_progress();
}

// Each time limit is named with its length, the address without what it must not show.
TEST(TimeLimitTexts, NameTheLimitThatRanOut) {
  HttpOptions o;
  o.connect_timeout_seconds = 30;
  o.stall_timeout_seconds = 60;
  o.total_timeout_seconds = 30 * 60;
  const std::string url = "https://user:secret@updates.example/pkg?token=abc";
  EXPECT_EQ(time_limit_text(net::TimeLimit::Whole, o, url),
            "the transfer from https://updates.example/pkg was given up at its time limit of 30 minutes");
  EXPECT_EQ(time_limit_text(net::TimeLimit::Connect, o, url),
            "no connection to https://updates.example/pkg within its time limit of 30 seconds");
  EXPECT_EQ(time_limit_text(net::TimeLimit::Stall, o, url),
            "the transfer from https://updates.example/pkg was given up after 1 minute without any data");
  o.total_timeout_seconds = 90;
  EXPECT_EQ(time_limit_text(net::TimeLimit::Whole, o, url),
            "the transfer from https://updates.example/pkg was given up at its time limit of 90 seconds");
}

TEST_F(UpdaterTest, LeftoversOfAnInterruptedRunAreSweptAndNothingElse) {
  const fs::path bin = dir_ / "bin", data = dir_ / "data";
  fs::create_directories(data / "updates" / "download-Ab12Cd");
  std::ofstream(data / "updates" / "download-Ab12Cd" / "package") << std::string(4096, 'x');
  std::ofstream(data / "updates" / "notes") << "not ours to remove";
  std::ofstream(bin / ".tovrane.update-Xy34Zw") << "half a copy";
  std::ofstream(bin / ".tovrane.update-toolong1") << "another name";
  std::ofstream(bin / ".other.update-Xy34Zw") << "another program's";
  std::ofstream(dir_ / "elsewhere") << "outside";
  fs::create_symlink(dir_ / "elsewhere", bin / ".tovrane.update-Ln56Kq");
  sweep_update_leftovers(data, install_path_);
  EXPECT_FALSE(fs::exists(data / "updates" / "download-Ab12Cd"));
  EXPECT_FALSE(fs::exists(bin / ".tovrane.update-Xy34Zw"));
  EXPECT_TRUE(fs::exists(data / "updates" / "notes"));
  EXPECT_TRUE(fs::exists(bin / ".tovrane.update-toolong1"));
  EXPECT_TRUE(fs::exists(bin / ".other.update-Xy34Zw"));
  EXPECT_TRUE(fs::is_symlink(bin / ".tovrane.update-Ln56Kq"));
  EXPECT_EQ(read_file(dir_ / "elsewhere"), "outside");
  expect_old_program();
  // Nothing to sweep, or no folder at all, is no failure.
  sweep_update_leftovers(dir_ / "missing", dir_ / "missing" / "tovrane");
}

TEST_F(UpdaterTest, NetworkErrorsAreClassified) {
  // An authority the client does not trust: a rejected certificate.
  auto s = settings();
  s.http.ca_file = pki_->other_ca_cert.string();
  publish("1.14.0", "sig", server_->url("/pkg"));
  auto checked = make(s)->check();
  ASSERT_FALSE(checked);
  auto d = collect_update_network_diagnostics(s.endpoints[0], checked.error());
  EXPECT_EQ(d.category, "tls");
  EXPECT_EQ(d.url_host, "127.0.0.1");
  EXPECT_EQ(d.url_scheme, "https");
  // Nobody listening: a refused connection.
  s = settings();
  const std::string closed = s.endpoints[0];
  server_.reset();
  checked = make(s)->check();
  ASSERT_FALSE(checked);
  d = collect_update_network_diagnostics(closed, checked.error());
  EXPECT_EQ(d.category, "connect");
  EXPECT_TRUE(is_transient_category(d.category));
}

}  // namespace
}  // namespace tovrane::updates
