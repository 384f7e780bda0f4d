// Windows capture devices: microphones through the Windows Audio Session API (with the registry's
// list of capture endpoints as a fallback), cameras through Media Foundation, and "in use" from
// the consent store. Compiled on Windows only.
#include <initguid.h>
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propvarutil.h>

#include <mutex>
#include <string>

#include "logging/logging.h"
#include "platform/capture_devices.h"
#include "platform/consent_store.h"
#include "platform/windows/consent_store_win32.h"

namespace tovrane {

namespace {

constexpr std::string_view T = platform::consent::kWindowsImplLogTarget;
using platform::windows::narrow;

constexpr char kCaptureEndpoints[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
// The value under an endpoint's "Properties" key whose text becomes the microphone's label.
constexpr char kEndpointDescription[] = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";

// Gives the system's message for a code, or the code itself as a signed decimal when there is
// none: 0x80070005 would read "HRESULT -2147024891". The message's closing line break is cut so
// that the text fits into a log entry.
std::string hresult_text(HRESULT hr) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer through this argument, hence the cast. The
  // buffer is then freed with LocalFree.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = buf ? narrow(buf) : "HRESULT " + std::to_string(static_cast<long>(hr));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs once in the process, on whichever thread comes first. The result is dropped; if COM cannot
// be used, CoCreateInstance fails and wasapi_microphones() reports it.
void ensure_com_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
}

void ensure_media_foundation_started() {
  static std::once_flag once;
  std::call_once(once, [] { (void)MFStartup(MF_VERSION, MFSTARTUP_FULL); });
}

// Owns one COM reference and releases it at the end of the scope. put() does not release a pointer
// already held, so it is for filling an empty one. Don't copy it: both copies would release the
// same reference. operator-> makes no null check, so test the HRESULT first.
template <class I>
struct ComPtr {
  I* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  I** put() { return &p; }
  I* operator->() const { return p; }
};

// Registry strings are raw UTF-16 bytes that may or may not end in a null, so the length comes
// from the byte count. "Mic" stored with its null is 8 bytes, 4 units, and 3 after trimming.
// Another value type gives an empty string, which makes the caller use a fallback name.
std::string registry_string(const platform::consent::RegistryValue& v) {
  if ((v.type != REG_SZ && v.type != REG_EXPAND_SZ) || v.data.size() < sizeof(wchar_t)) return {};
  std::wstring_view w(reinterpret_cast<const wchar_t*>(v.data.data()), v.data.size() / sizeof(wchar_t));
  while (!w.empty() && w.back() == L'\0') w.remove_suffix(1);
  return narrow(w);
}

// Takes each subkey of the capture key as one endpoint and its name as the identity. No device
// state is read, so unlike the WASAPI list this one can include endpoints that are not active.
// Entries that cannot be opened are skipped.
DeviceList registry_microphones() {
  log::trace(T, "Falling back to registry-based audio device enumeration");
  DeviceList out;
  platform::windows::Win32RegistryHive machine(HKEY_LOCAL_MACHINE);
  auto capture = machine.open(kCaptureEndpoints);
  if (!capture) return out;
  for (const auto& name : capture->subkey_names()) {
    if (!name) continue;
    auto endpoint = capture->open(*name);
    if (!endpoint) continue;
    auto props = endpoint->open("Properties");
    if (!props) continue;
    std::string label;
    if (auto v = props->value(kEndpointDescription)) label = registry_string(*v);
    if (label.empty()) label = platform::consent::fallback_audio_input_name(*name);
    out.push_back(MediaDevice{platform::consent::registry_microphone_id(*name), label,
                              MediaDeviceType::Microphone});
  }
  return out;
}

// `error` is set only when the enumeration as a whole fails. A single device that cannot be read
// is left out silently, so an empty list with an empty `error` means that no usable active
// microphone was found.
DeviceList wasapi_microphones(std::string& error) {
  DeviceList out;
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator.put()));
  if (FAILED(hr)) {
    error = "Failed to create MMDeviceEnumerator: " + hresult_text(hr);
    return out;
  }
  ComPtr<IMMDeviceCollection> collection;
  hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(hr)) {
    error = "Failed to enumerate audio endpoints: " + hresult_text(hr);
    return out;
  }
  UINT count = 0;
  hr = collection->GetCount(&count);
  if (FAILED(hr)) {
    error = "Failed to get device count: " + hresult_text(hr);
    return out;
  }
  log::trace(T, "WASAPI found audio capture devices", {{"count", count}});
  for (UINT i = 0; i < count; ++i) {
    // Declared inside the loop so that the reference is released on each turn, including those
    // that end in `continue`.
    ComPtr<IMMDevice> device;
    if (FAILED(collection->Item(i, device.put()))) continue;
    LPWSTR raw_id = nullptr;
    if (FAILED(device->GetId(&raw_id)) || !raw_id) continue;
    const std::string endpoint_id = narrow(raw_id);
    // Freed as soon as it is copied, so the `continue` below cannot leak it.
    CoTaskMemFree(raw_id);
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) continue;
    std::string label;
    PROPVARIANT pv;
    // Initialised first so that PropVariantClear is valid even if GetValue fails. The clear frees
    // the string, which is why the label is copied before it.
    PropVariantInit(&pv);
    // A missing property can still count as success with an empty variant, so the type is tested
    // too.
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &pv)) && pv.vt == VT_LPWSTR && pv.pwszVal) {
      label = narrow(pv.pwszVal);
    }
    PropVariantClear(&pv);
    if (label.empty()) label = platform::consent::fallback_audio_device_name(endpoint_id);
    out.push_back(MediaDevice{platform::consent::wasapi_microphone_id(endpoint_id), label,
                              MediaDeviceType::Microphone});
  }
  log::trace(T, "Enumerated audio devices via WASAPI", {{"count", out.size()}});
  return out;
}

// A failure is logged and becomes an empty list, not an error in the Result, so callers cannot
// tell it from a machine without cameras.
runtime::Result<DeviceList> media_foundation_cameras() {
  DeviceList out;
  std::string error;
  ComPtr<IMFAttributes> attributes;
  HRESULT hr = MFCreateAttributes(attributes.put(), 1);
  if (FAILED(hr)) {
    error = "Failed to create MF attributes: " + hresult_text(hr);
  } else if (!attributes.p) {
    error = "MFCreateAttributes returned None";
  } else if (FAILED(hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                             MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID))) {
    error = "Failed to set device type: " + hresult_text(hr);
  }
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  // On success the caller owns both the array and a reference to each device in it. The loop
  // releases the references and CoTaskMemFree the array.
  if (error.empty() && FAILED(hr = MFEnumDeviceSources(attributes.p, &devices, &count))) {
    error = "Failed to enumerate video devices: " + hresult_text(hr);
  }
  if (!error.empty()) {
    log::warn(T, "Failed to enumerate video devices via Media Foundation", {{"error", error}});
    return DeviceList{};
  }
  log::trace(T, "Media Foundation found video capture devices", {{"count", count}});
  for (UINT32 i = 0; i < count; ++i) {
    IMFActivate* device = devices[i];
    if (!device) continue;
    LPWSTR link = nullptr;
    UINT32 link_len = 0;
    // The symbolic link is what the camera's id is made from, so a device without one is not
    // listed. It still reaches the Release below.
    if (SUCCEEDED(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link,
                                             &link_len)) &&
        link) {
      LPWSTR name = nullptr;
      UINT32 name_len = 0;
      // Stays as the label when the device gives no friendly name.
      std::string label = "Camera";
      if (SUCCEEDED(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &name_len)) &&
          name) {
        label = narrow(std::wstring_view(name, name_len));
        CoTaskMemFree(name);
      }
      out.push_back(MediaDevice{platform::consent::camera_id(narrow(std::wstring_view(link, link_len))),
                                label, MediaDeviceType::Camera});
      CoTaskMemFree(link);
    }
    device->Release();
  }
  CoTaskMemFree(devices);
  log::trace(T, "Enumerated video devices via Media Foundation", {{"count", out.size()}});
  return out;
}

// Keeps no state of its own, so each call looks at the devices afresh.
class WindowsCaptureDeviceSource final : public CaptureDeviceSource {
 public:
  runtime::Result<DeviceList> enumerate_microphones() override {
    ensure_com_initialized();
    std::string error;
    DeviceList mics = wasapi_microphones(error);
    if (!error.empty()) {
      log::warn(T, "Failed to enumerate audio devices via WASAPI, falling back to registry",
                {{"error", error}});
    }
    // The registry is also asked when WASAPI worked but found nothing; only a real failure is
    // logged as a warning.
    if (!mics.empty()) return mics;
    return registry_microphones();
  }

  runtime::Result<DeviceList> enumerate_cameras() override {
    ensure_com_initialized();
    // Media Foundation must be started before the enumeration uses it.
    ensure_media_foundation_started();
    return media_foundation_cameras();
  }

  runtime::Result<bool> device_in_use(const std::string& device_id, MediaDeviceType type) override {
    // Consent entries are looked up in the current user's hive, not the machine's.
    platform::windows::Win32RegistryHive user(HKEY_CURRENT_USER);
    return platform::consent::consent_store_device_in_use(user, device_id, type);
  }
};

}  // namespace

std::shared_ptr<CaptureDeviceSource> platform_capture_device_source() {
  return std::make_shared<WindowsCaptureDeviceSource>();
}

// A fixed answer; nothing is asked of the system.
MeetingDetectionDiagnostics meeting_detection_diagnostics() {
  return MeetingDetectionDiagnostics{true, std::nullopt};
}

MeetingPermissionsStatus meeting_permissions_status() { return MeetingPermissionsStatus{true, true}; }

}  // namespace tovrane
