/*
 * Tests Linux camera and microphone detection against a made-up sysfs and proc tree, a hand-filled
 * PulseSnapshot, and a PulseAudio server started for the test. V4l2Fixture lays out the tree and
 * passes its V4l2Roots to the code under test, which keeps the machine's own cameras out of those
 * tests. Some tests put a MeetingDetector on top of the device source; they call
 * poll_meeting_state after each change of devices or settings and before reading its answer. The
 * recording test skips itself where its programs are missing or the server does not come up.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.h"
#include "timer/meeting_detector.h"
#include "platform/linux/capture_linux.h"
#include "platform/linux/capture_pulse.h"
#include "platform/linux/capture_v4l2.h"

namespace tovrane::platform {
namespace {

namespace fs = std::filesystem;
using tovrane::testing::ChildProcess;
using tovrane::testing::TempDir;
using tovrane::testing::wait_for;

void write(const fs::path& file, const std::string& text) {
  // An ofstream does not create directories, so the parents must exist first.
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A /sys and /proc of a machine with one USB webcam (a capture and a metadata node) and one
// virtual camera without a device, and a few processes.
struct V4l2Fixture {
  V4l2Fixture() {
    const fs::path sys = dir.path() / "sys";
    const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0";
    fs::create_directories(usb);
    // Both nodes link to the same device directory, which is what makes them one camera; they
    // differ in their index.
    for (const char* node : {"video0", "video1"}) {
      const fs::path n = sys / "class/video4linux" / node;
      write(n / "name", "HD Pro Webcam C920\n");
      write(n / "index", node == std::string("video0") ? "0\n" : "1\n");
      // A relative link is resolved from the directory that holds it: three steps up from
      // class/video4linux/video0 is sys, and the path goes down into devices from there.
      fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0",
                                   n / "device");
    }
    // This node has no device link, so its id falls back to the node's name, "v4l2:video2".
    write(sys / "class/video4linux/video2/name", "Dummy video device (0x0000)\n");
    write(sys / "class/video4linux/video2/index", "0\n");
    // A node with no name file and its own device.
    const fs::path other = sys / "devices/platform/cam";
    fs::create_directories(other);
    fs::create_directories(sys / "class/video4linux/video10");
    fs::create_directory_symlink("../../../devices/platform/cam", sys / "class/video4linux/video10/device");
    // Not a video node.
    fs::create_directories(sys / "class/video4linux/v4l-subdev0");

    const fs::path proc = dir.path() / "proc";
    fs::create_directories(proc / "100/fd");
    // A dangling or odd link target is enough here, since what a process holds open is told by the
    // link's text.
    fs::create_symlink("/dev/null", proc / "100/fd/0");
    fs::create_symlink("socket:[1234]", proc / "100/fd/1");
    fs::create_directories(proc / "200");  // no fd table visible
    fs::create_directories(proc / "self/fd");
    fs::create_symlink("/dev/video0", proc / "self/fd/9");  // not a process number: ignored
    fs::create_directories(proc / "sys");

    roots.sysfs_class = sys / "class/video4linux";
    roots.proc = proc;
  }
  // Makes the process appear to hold the node open. The node is part of the link's name, so one
  // process can hold several; the same pair given twice would throw because the link exists.
  void open_node(const std::string& pid, const std::string& node) {
    fs::create_directories(roots.proc / pid / "fd");
    fs::create_symlink("/dev/" + node, roots.proc / pid / "fd" / ("7" + node));
  }

  TempDir dir;
  V4l2Roots roots;
};

TEST(V4l2Cameras, OneCameraPerDeviceWithStableIds) {
  V4l2Fixture f;
  auto cams = v4l2_cameras(f.roots);
  ASSERT_TRUE(cams.ok()) << cams.error();
  ASSERT_EQ(cams->size(), 3u);
  const auto& webcam = cams.value()[0];
  // The id is the device directory's path below sys/devices, not the node's number.
  EXPECT_EQ(webcam.device.id, "v4l2:pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0");
  EXPECT_EQ(webcam.device.name, "HD Pro Webcam C920");
  EXPECT_EQ(webcam.device.device_type, MediaDeviceType::Camera);
  EXPECT_EQ(webcam.nodes, (std::vector<std::string>{"video0", "video1"}));
  EXPECT_EQ(cams.value()[1].device.id, "v4l2:video2");
  EXPECT_EQ(cams.value()[1].device.name, "Dummy video device (0x0000)");
  // video10 is expected after video2, although sorting the names as text would put it before.
  EXPECT_EQ(cams.value()[2].device.id, "v4l2:platform/cam");
  EXPECT_EQ(cams.value()[2].device.name, "Camera");
  // The same ids on the next listing.
  EXPECT_EQ(v4l2_devices(v4l2_cameras(f.roots).value()), v4l2_devices(cams.value()));
}

TEST(V4l2Cameras, InUseWhileSomeProcessHoldsANodeOpen) {
  V4l2Fixture f;
  const std::string webcam = "v4l2:pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0";
  EXPECT_FALSE(v4l2_camera_in_use(webcam, f.roots).value());
  EXPECT_FALSE(v4l2_camera_in_use("v4l2:video2", f.roots).value());
  f.open_node("4242", "video1");  // the webcam's second node
  EXPECT_TRUE(v4l2_camera_in_use(webcam, f.roots).value());
  EXPECT_FALSE(v4l2_camera_in_use("v4l2:video2", f.roots).value());
  EXPECT_FALSE(v4l2_camera_in_use("v4l2:unplugged", f.roots).value());
  // The null device, the socket and the video0 link under "self" are all left out.
  EXPECT_EQ(open_video_nodes(f.roots), std::set<std::string>{"/dev/video1"});
}

TEST(V4l2Cameras, MachineWithoutVideoDevices) {
  TempDir dir;
  V4l2Roots roots;
  // A missing class directory means no cameras, which is a valid empty list and not an error.
  roots.sysfs_class = dir.path() / "absent";
  roots.proc = dir.path();
  auto cams = v4l2_cameras(roots);
  ASSERT_TRUE(cams.ok());
  EXPECT_TRUE(cams->empty());
}

TEST(V4l2Cameras, DetectorSeesTheCameraThroughTheLinuxSource) {
  V4l2Fixture f;
  // A sound server that does not exist: microphones list empty, cameras still work.
  auto source = std::make_shared<LinuxCaptureDeviceSource>(f.roots, "unix:" + (f.dir.path() / "none").string());
  // The first list excludes microphones and the second cameras, each by device id.
  MeetingDetector detector(MeetingDetectorConfig{{}, {}, true}, source);
  detector.poll_meeting_state();
  EXPECT_FALSE(detector.is_in_meeting());
  EXPECT_TRUE(detector.device_cache().microphones.empty());
  EXPECT_EQ(detector.device_cache().cameras.size(), 3u);
  f.open_node("4242", "video0");
  detector.poll_meeting_state();
  EXPECT_TRUE(detector.is_in_meeting());
  // Excluding the busy camera ends the meeting.
  detector.update_meeting_config(
      MeetingDetectorConfig{{}, {"v4l2:pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0"}, true});
  detector.poll_meeting_state();
  EXPECT_FALSE(detector.is_in_meeting());
}

TEST(PulseRules, MonitorsAreNotMicrophonesAndUseIsPerSource) {
  PulseSnapshot snap;
  // Each source has an index, a name, a description and a monitor flag. The headset's description
  // is empty, so its name is shown instead.
  snap.sources = {{0, "alsa_output.pci.analog-stereo.monitor", "Monitor of Built-in Audio", true},
                  {1, "alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo", false},
                  {2, "alsa_input.usb-headset", "", false}};
  EXPECT_EQ(pulse_microphones(snap),
            (DeviceList{{"pulse:alsa_input.pci.analog-stereo", "Built-in Audio Analog Stereo",
                         MediaDeviceType::Microphone},
                        {"pulse:alsa_input.usb-headset", "alsa_input.usb-headset", MediaDeviceType::Microphone}}));
  EXPECT_FALSE(pulse_microphone_in_use(snap, "pulse:alsa_input.pci.analog-stereo").value());
  // These are source indexes. The monitor's recording must not mark the built-in microphone as
  // busy, though both belong to the same sound card.
  snap.recording_sources = {0, 2};  // a level meter on the monitor, a call on the headset
  EXPECT_FALSE(pulse_microphone_in_use(snap, "pulse:alsa_input.pci.analog-stereo").value());
  EXPECT_TRUE(pulse_microphone_in_use(snap, "pulse:alsa_input.usb-headset").value());
  EXPECT_FALSE(pulse_microphone_in_use(snap, "pulse:gone").value());
  // An id without the "pulse:" prefix is an error, whereas an unknown source with the prefix is
  // merely not in use.
  EXPECT_FALSE(pulse_microphone_in_use(snap, "mmdev:{x}").ok());
}

TEST(LinuxDiagnostics, ReportsWhatIsPresent) {
  V4l2Fixture f;
  const fs::path bin = f.dir.path() / "bin";
  write(bin / "pactl", "#!/bin/sh\n");
  // A newly written file has no execute bit, and the diagnostics count a tool only if it can be
  // run; pw-dump below stays without one.
  fs::permissions(bin / "pactl", fs::perms::owner_all);
  write(bin / "pw-dump", "not executable");
  fs::permissions(bin / "pw-dump", fs::perms::owner_read);
  // The first directory does not exist, so the search has to carry on to the second.
  const std::string path = "/nonexistent:" + bin.string();
  auto d = linux_meeting_diagnostics(path.c_str(), f.roots);
  EXPECT_TRUE(d.pactl_available);
  EXPECT_FALSE(d.pw_dump_available);
  EXPECT_TRUE(d.v4l2_sysfs_available);
  V4l2Roots none = f.roots;
  none.sysfs_class = f.dir.path() / "absent";
  d = linux_meeting_diagnostics(nullptr, none);
  EXPECT_EQ(d, LinuxMeetingDetectionDiagnostics{});
}

// A private PulseAudio server with a null capture source, started for the test.
class PrivateSoundServer {
 public:
  // Each early return leaves ready_ false, so a test must check ready() before it uses the server.
  PrivateSoundServer() {
    if (!tovrane::testing::program_exists("pulseaudio")) return;
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    socket_ = (dir_.path() / "native").string();
    const std::string script = (dir_.path() / "server.pa").string();
    write(script,
          "load-module module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1\n"
          "load-module module-null-source source_name=tovrane_test_mic description=Test_Microphone\n"
          "load-module module-null-sink sink_name=tovrane_test_out\n");
    // -n leaves out the default script and -F loads the one written above. The environment entries
    // point the server's home, runtime and state into the temporary directory, away from the
    // user's own sound server. The temporary ChildProcess gives up its pid in the move, so its
    // destructor stops nothing.
    process_ = ChildProcess(
        {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
         "--disallow-exit", "--disable-shm=yes", "--log-target=stderr", "-F", script},
        {"HOME=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "PULSE_RUNTIME_PATH=" + runtime.string(), "PULSE_STATE_PATH=" + dir_.path().string()});
    if (!process_.started()) return;
    // A started process has not necessarily opened its socket yet, so the server counts as ready
    // once a snapshot succeeds.
    ready_ = wait_for([&] { return pulse_snapshot(server().c_str(), std::chrono::milliseconds(500)).ok(); },
                      std::chrono::milliseconds(8000));
  }
  bool ready() const { return ready_; }
  std::string server() const { return "unix:" + socket_; }

 private:
  // Declared before process_ and so destroyed after it: the server is stopped before its directory
  // is removed.
  TempDir dir_;
  std::string socket_;
  ChildProcess process_;
  bool ready_ = false;
};

TEST(PulseSystem, MicrophoneInUseWhileARecorderRuns) {
  if (!tovrane::testing::program_exists("parecord")) GTEST_SKIP() << "parecord is not installed";
  PrivateSoundServer server;
  if (!server.ready()) GTEST_SKIP() << "no PulseAudio server could be started here";

  LinuxCaptureDeviceSource source(V4l2Roots{}, server.server());
  auto mics = source.enumerate_microphones();
  ASSERT_TRUE(mics.ok());
  const std::string id = "pulse:tovrane_test_mic";
  bool listed = false;
  for (const auto& m : mics.value()) {
    EXPECT_EQ(m.id.find(".monitor"), std::string::npos) << "monitor sources are not microphones";
    if (m.id == id) listed = true;
  }
  ASSERT_TRUE(listed);

  // The camera roots point nowhere, so a webcam in use on this machine cannot turn the answer into
  // a meeting.
  auto detector = std::make_shared<MeetingDetector>(
      MeetingDetectorConfig{{}, {}, true},
      std::make_shared<LinuxCaptureDeviceSource>(V4l2Roots{"/nonexistent", "/nonexistent", "/dev"},
                                                 server.server()));
  detector->poll_meeting_state();
  EXPECT_FALSE(detector->is_in_meeting());
  EXPECT_FALSE(source.device_in_use(id, MediaDeviceType::Microphone).value());

  {
    // Leaving this block stops the recorder, which is what the checks after it rely on.
    ChildProcess recorder({"parecord", "--server=" + server.server(), "--device=tovrane_test_mic",
                           "--raw", "/dev/null"});
    ASSERT_TRUE(recorder.started());
    // The recording stream reaches the server some time after the process starts, so a single
    // question could come too early.
    ASSERT_TRUE(wait_for([&] { return source.device_in_use(id, MediaDeviceType::Microphone).value(); }));
    detector->poll_meeting_state();
    EXPECT_TRUE(detector->is_in_meeting());

    // Excluded, the same recording is no meeting.
    detector->update_meeting_config(MeetingDetectorConfig{{id}, {}, true});
    detector->poll_meeting_state();
    EXPECT_FALSE(detector->is_in_meeting());
    // Lifting the exclusion brings the meeting back, which shows that the recording was running
    // all along.
    detector->update_meeting_config(MeetingDetectorConfig{{}, {}, true});
    detector->poll_meeting_state();
    EXPECT_TRUE(detector->is_in_meeting());
  }
  // The server may take a moment to drop the stream of a client that has gone.
  ASSERT_TRUE(wait_for([&] { return !source.device_in_use(id, MediaDeviceType::Microphone).value(); }));
  detector->poll_meeting_state();
  EXPECT_FALSE(detector->is_in_meeting());
}

// Without a server, listing gives an empty list, but asking about one device is an error, because
// its state cannot be known.
TEST(PulseSystem, NoServerMeansNoMicrophones) {
  TempDir dir;
  LinuxCaptureDeviceSource source(V4l2Roots{}, "unix:" + (dir.path() / "nothing").string());
  auto mics = source.enumerate_microphones();
  ASSERT_TRUE(mics.ok());
  EXPECT_TRUE(mics->empty());
  EXPECT_FALSE(source.device_in_use("pulse:x", MediaDeviceType::Microphone).ok());
}

}  // namespace
}  // namespace tovrane::platform
