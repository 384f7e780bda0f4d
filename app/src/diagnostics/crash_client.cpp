/*
 * Assembles crash events, breadcrumbs and session updates into envelopes and hands them to a
 * Transport. A client works only if its DSN parses; until close it collects breadcrumbs and tags,
 * which capture_with merges into each event it sends. Enabled flag, tags, breadcrumbs, session and
 * observer are guarded by mutex_, while stack walking, the before_send hook and the transport
 * calls run without it. Observer callbacks do run under the lock, so they must not call back into
 * the client. A session opens with start_session, is updated by error events and ends through
 * end_session, which close calls first.
 */
#include "diagnostics/crash_client.h"

#include "runtime/ascii.h"

#include <openssl/rand.h>

#include <cctype>
#include <random>

#include "diagnostics/crash_native.h"
#include "diagnostics/crash_transport.h"
#include "json/rfc3339.h"
#include "diagnostics/utils.h"

namespace tovrane::crash {
namespace {

// Gives two hexadecimal digits per byte, so 16 bytes make 32 digits. RAND_bytes reports success
// only with 1; on any other result the bytes are drawn from std::random_device instead.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    std::random_device device;
    for (auto& c : raw) c = static_cast<char>(device());
  }
  return utils::hex_encode(raw);
}

// Empty text is not a number here, which keeps an empty port away from std::stoul in parse_dsn.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters: std::isdigit is undefined for negative values, which a plain char may
    // hold.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// If a field name repeats, the last value wins and stays at the place of the first.
nlohmann::ordered_json fields_object(const log::Fields& fields) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : fields) object[name] = value;
  return object;
}

// The event is const, and operator[] on a const object must not be given a missing key, so each
// lookup is preceded by contains. One trace in either list is enough for capture_with not to add
// its own.
bool has_stacktrace(const Event& event) {
  if (event.contains("exception") && event["exception"].contains("values")) {
    for (const auto& value : event["exception"]["values"]) {
      if (value.contains("stacktrace")) return true;
    }
  }
  if (event.contains("threads") && event["threads"].contains("values")) {
    for (const auto& thread : event["threads"]["values"]) {
      if (thread.contains("stacktrace")) return true;
    }
  }
  return false;
}

// Rates at or beyond the ends are settled without a draw. Otherwise a uniform number in [0, 1) is
// compared, so 0.25 keeps about one event in four. The generator is per thread and needs no lock.
bool sampled(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator) < rate;
}

nlohmann::ordered_json sdk_info() {
  nlohmann::ordered_json sdk = nlohmann::ordered_json::object();
  sdk["name"] = std::string(kSdkName);
  sdk["version"] = std::string(utils::app_version());
  return sdk;
}

}  // namespace

std::string_view level_name(BreadcrumbLevel level) {
  switch (level) {
    case BreadcrumbLevel::Debug: return "debug";
    case BreadcrumbLevel::Info: return "info";
    case BreadcrumbLevel::Warning: return "warning";
    case BreadcrumbLevel::Error: return "error";
    case BreadcrumbLevel::Fatal: return "fatal";
  }
  // Reached only by a value outside the enumeration.
  return "info";
}

// Trace and Debug share one level because breadcrumbs have nothing lower. No log level becomes
// Fatal, so a logged event cannot mark the session as crashed.
BreadcrumbLevel level_from_log(log::Level level) {
  switch (level) {
    case log::Level::Trace:
    case log::Level::Debug: return BreadcrumbLevel::Debug;
    case log::Level::Info: return BreadcrumbLevel::Info;
    case log::Level::Warn: return BreadcrumbLevel::Warning;
    case log::Level::Error: return BreadcrumbLevel::Error;
  }
  return BreadcrumbLevel::Info;
}

// ---------------------------------------------------------------------------------------------
// DSN

std::string Dsn::envelope_url() const {
  // The prefix comes before the fixed part: prefix "/relay" and project "42" give the path
  // "/relay/api/42/envelope/". A port appears only if the DSN named one.
  std::string url = scheme + "://" + host;
  if (port) url += ":" + std::to_string(*port);
  return url + path_prefix + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return "Sentry sentry_version=7, sentry_client=" + std::string(kSdkName) + "/" +
         std::string(utils::app_version()) + ", sentry_key=" + public_key;
}

// Cuts the text from left to right: scheme, key, host with optional port, then path prefix and
// project id. The first part that does not fit ends parsing with its error text, so a Dsn is
// returned only when complete.
runtime::Result<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return runtime::failure(std::string("missing scheme"));
  dsn.scheme = ascii::lower(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return runtime::failure(std::string("unsupported scheme"));
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  // An "@" after the first slash belongs to the path and does not mark a key.
  if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash)) {
    return runtime::failure(std::string("missing public key"));
  }
  std::string_view user = rest.substr(0, at);
  // Anything after a colon in the user part is dropped; only the public key is kept.
  if (const auto colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
  if (user.empty()) return runtime::failure(std::string("missing public key"));
  dsn.public_key = std::string(user);
  rest = rest.substr(at + 1);

  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos) return runtime::failure(std::string("missing project id"));
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = rest.substr(path_start);
  if (const auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);

  // A bracketed IPv6 address contains colons of its own, so the port is looked for only after the
  // closing bracket. The brackets stay in the host because envelope_url inserts it unchanged.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return runtime::failure(std::string("invalid host"));
    dsn.host = std::string(authority.substr(0, close + 1));
    authority = authority.substr(close + 1);
    if (!authority.empty()) {
      if (authority.front() != ':') return runtime::failure(std::string("invalid host"));
      authority = authority.substr(1);
      // The order of the tests protects std::stoul: digits only and at most five of them cannot
      // make it throw. The range test is still needed, since 65536 also has five digits.
      if (!all_digits(authority) || authority.size() > 5 || std::stoul(std::string(authority)) > 65535) {
        return runtime::failure(std::string("invalid port"));
      }
      dsn.port = static_cast<std::uint16_t>(std::stoul(std::string(authority)));
    }
  } else {
    const auto colon = authority.rfind(':');
    std::string_view host = authority;
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      const std::string_view port = authority.substr(colon + 1);
      // The same checks as for a bracketed host; a colon with nothing after it is refused, as
      // all_digits rejects empty text.
      if (!all_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
        return runtime::failure(std::string("invalid port"));
      }
      dsn.port = static_cast<std::uint16_t>(std::stoul(std::string(port)));
    }
    dsn.host = std::string(host);
  }
  if (dsn.host.empty()) return runtime::failure(std::string("missing host"));

  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The path starts with a slash, so one is always found. "/relay/42/" has lost its last slash by
  // now; the split is at index 6, giving project "42" and prefix "/relay". For "/42" the prefix is
  // empty.
  const auto last = path.rfind('/');
  const std::string_view project = path.substr(last + 1);
  if (project.empty()) return runtime::failure(std::string("missing project id"));
  if (!all_digits(project)) return runtime::failure(std::string("invalid project id"));
  dsn.project_id = std::string(project);
  dsn.path_prefix = std::string(path.substr(0, last));
  return dsn;
}

// ---------------------------------------------------------------------------------------------
// Envelopes and ids

std::string serialize_envelope(const nlohmann::ordered_json& header, const std::vector<EnvelopeItem>& items) {
  // The replace handler substitutes invalid UTF-8, where the default would throw and lose the
  // whole envelope.
  const auto dump = [](const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::string out = dump(header);
  out += '\n';
  for (const auto& item : items) {
    nlohmann::ordered_json item_header = item.header;
    // The length is in bytes and lets a reader find the end of a payload that contains newlines
    // itself, such as an attachment. It is set on a copy, as the items are const.
    item_header["length"] = item.payload.size();
    out += dump(item_header);
    out += '\n';
    out += item.payload;
    out += '\n';
  }
  return out;
}

std::string random_event_id() { return random_hex(16); }

// Shapes 32 random digits as a version 4 UUID: digit 12 is the version, and digit 16 must be one
// of 8, 9, a or b. A random '7' there has code 55, and 55 % 4 = 3 picks 'b'. The groups are
// 8-4-4-4-12 digits.
std::string random_uuid() {
  std::string hex = random_hex(16);
  hex[12] = '4';
  static constexpr char kVariant[] = "89ab";
  hex[16] = kVariant[static_cast<unsigned char>(hex[16]) % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// ---------------------------------------------------------------------------------------------
// Client

Client::Client(ClientOptions options, std::shared_ptr<Transport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {
  // The clock is filled in before anything can ask for the time. If the DSN does not parse, the
  // client stays disabled and may have no transport, which is why flush, close and the destructor
  // test for one. An enabled client always has a transport: the one passed in, or an HttpTransport
  // for the DSN.
  if (!options_.clock) options_.clock = runtime::system_wall_clock();
  if (auto parsed = parse_dsn(options_.dsn)) {
    dsn_ = parsed.value();
    if (!transport_) transport_ = std::make_shared<HttpTransport>(*dsn_);
    enabled_ = true;
  }
}

Client::~Client() {
  // Grants no waiting time; call close first to give pending envelopes theirs. After close this is
  // a second shutdown of the same transport, which it has to accept.
  if (transport_) transport_->shutdown(std::chrono::milliseconds(0));
}

bool Client::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::string Client::timestamp(runtime::UnixNanos instant) const {
  return json::rfc3339::format_utc(instant, json::rfc3339::Fraction::micros);
}

// Stamps the breadcrumb with the client's clock, turns it into JSON and leaves storing it to
// add_breadcrumb_json.
void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  nlohmann::ordered_json crumb = nlohmann::ordered_json::object();
  crumb["timestamp"] = timestamp(options_.clock->now());
  crumb["type"] = std::move(breadcrumb.type);
  crumb["category"] = std::move(breadcrumb.category);
  crumb["level"] = std::string(level_name(breadcrumb.level));
  crumb["message"] = std::move(breadcrumb.message);
  crumb["data"] = std::move(breadcrumb.data);
  add_breadcrumb_json(std::move(crumb));
}

// Keeps the newest max_breadcrumbs entries: with a limit of 100, the 101st pushes out the oldest.
// The observer is not told of such removals, so it has to apply a limit itself.
void Client::add_breadcrumb_json(nlohmann::ordered_json breadcrumb) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || options_.max_breadcrumbs == 0) return;
  // The observer must see the breadcrumb before the next line moves it away.
  if (observer_) observer_->on_breadcrumb(breadcrumb);
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

std::vector<nlohmann::ordered_json> Client::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, which later additions do not affect.
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

void Client::set_tag(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  tags_[key] = std::move(value);
  notify_scope_locked();
}

// An observer attached late first gets the breadcrumbs so far, oldest first, then the scope.
// Replay and attachment share one lock, so no breadcrumb is missed or delivered twice in between.
// Passing null detaches.
void Client::set_observer(std::shared_ptr<ScopeObserver> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
  if (!observer_) return;
  for (const auto& crumb : breadcrumbs_) observer_->on_breadcrumb(crumb);
  notify_scope_locked();
}

// The caller must hold mutex_. The full scope is sent each time rather than the change.
void Client::notify_scope_locked() {
  if (!observer_) return;
  nlohmann::ordered_json scope = nlohmann::ordered_json::object();
  scope["tags"] = tags_;
  if (session_) {
    nlohmann::ordered_json session = nlohmann::ordered_json::object();
    session["sid"] = session_->sid;
    // The start stays a raw number here, as adopt_session and session_update_for read it back in
    // that form.
    session["started"] = session_->started;
    session["errors"] = session_->errors;
    scope["session"] = std::move(session);
  } else {
    // An explicit null tells the receiver that no session is open; adopt_session given this value
    // clears its own.
    scope["session"] = nullptr;
  }
  observer_->on_scope(scope);
}

std::optional<std::string> Client::capture(Event event, std::vector<Attachment> attachments) {
  // The return address must be taken here: it marks the caller of capture as the boundary for
  // trimming the stack trace. Taken inside capture_with, it would point into this method.
  return capture_with(std::move(event), std::move(attachments), __builtin_return_address(0));
}

// Fills in the event, adds scope data, lets before_send decide, updates the session and sends it
// all as one envelope. Returns the event id, or nothing when the client is disabled, the event is
// sampled out or before_send drops it. An id means that the envelope was handed to the transport,
// not that it arrived.
std::optional<std::string> Client::capture_with(Event event, std::vector<Attachment> attachments,
                                                const void* boundary) {
  {
    std::lock_guard lock(mutex_);
    if (!enabled_) return std::nullopt;
  }
  // Sampling comes before the costly stack and image collection. An event left out here does not
  // count against the session either.
  if (!sampled(options_.sample_rate)) return std::nullopt;

  const runtime::UnixNanos now = options_.clock->now();
  if (!event.is_object()) event = Event::object();
  const std::string event_id = random_event_id();
  // Id, time, release, environment and sdk replace whatever the event held, while platform and
  // level are only defaults.
  event["event_id"] = event_id;
  event["timestamp"] = timestamp(now);
  if (!event.contains("platform")) event["platform"] = "native";
  if (!event.contains("level")) event["level"] = "error";
  event["release"] = options_.release;
  event["environment"] = options_.environment;
  event["sdk"] = sdk_info();

  // Integrations, in order: stack trace of a report that has none, loaded modules, contexts.
  if (options_.attach_stacktrace && !has_stacktrace(event)) {
    nlohmann::ordered_json thread = nlohmann::ordered_json::object();
    thread["id"] = current_thread_id();
    thread["current"] = true;
    // A null boundary asks for the trace without a trimming point.
    thread["stacktrace"] = current_stacktrace(options_.trim_backtraces ? boundary : nullptr);
    event["threads"]["values"] = nlohmann::ordered_json::array({std::move(thread)});
  }
  if (options_.debug_images) event["debug_meta"]["images"] = debug_images();
  if (options_.contexts) {
    const nlohmann::ordered_json contexts = native_contexts();
    for (const auto& [key, value] : contexts.items()) {
      // Contexts the event brought along win over the native ones of the same name.
      if (!event["contexts"].contains(key)) event["contexts"][key] = value;
    }
  }

  std::optional<Session> session_for_update;
  {
    std::lock_guard lock(mutex_);
    // The lock was free while the stack and images were gathered, so close may have run meanwhile;
    // hence the second check.
    if (!enabled_) return std::nullopt;
    for (const auto& [key, value] : tags_.items()) {
      // A tag set on the event itself wins over the client's tag.
      if (!event["tags"].contains(key)) event["tags"][key] = value;
    }
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const auto& crumb : breadcrumbs_) values.push_back(crumb);
    event["breadcrumbs"]["values"] = std::move(values);
  }

  // The hook sees the event with tags and breadcrumbs merged and runs without the lock. Dropping
  // the event here leaves the session's error count as it was.
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return std::nullopt;
    event = std::move(*kept);
  }

  // An error counts against the session; an unhandled fatal one crashes it.
  const std::string level = event.value("level", "error");
  bool unhandled = false;
  if (event.contains("exception") && event["exception"].contains("values")) {
    for (const auto& value : event["exception"]["values"]) {
      // Only an explicit "handled": false counts; a mechanism without that key is taken as
      // handled.
      if (value.contains("mechanism") && value["mechanism"].value("handled", true) == false) unhandled = true;
    }
  }
  {
    std::lock_guard lock(mutex_);
    // The level was read after before_send, so a change made by the hook counts. A warning leaves
    // the session alone. A panic, fatal and unhandled, takes errors from 0 to 1 and sets the
    // status to "crashed".
    if (session_ && (level == "error" || level == "fatal")) {
      session_->errors += 1;
      if (level == "fatal" && unhandled) session_->status = "crashed";
      // Copied under the lock so that the envelope can be built without it.
      session_for_update = session_;
      notify_scope_locked();
    }
  }

  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["event_id"] = event_id;
  header["sent_at"] = timestamp(now);
  header["sdk"] = sdk_info();
  std::vector<EnvelopeItem> items;
  items.push_back({nlohmann::ordered_json{{"type", "event"}},
                   event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
  for (auto& attachment : attachments) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["type"] = "attachment";
    item["filename"] = attachment.filename;
    item["attachment_type"] = attachment.attachment_type;
    item["content_type"] = attachment.content_type;
    items.push_back({std::move(item), std::move(attachment.bytes)});
  }
  // The session update travels in the same envelope as the event that caused it. The error is
  // already counted, so no extra errors are passed.
  if (session_for_update) {
    nlohmann::ordered_json snapshot = {{"sid", session_for_update->sid},
                                       {"started", session_for_update->started},
                                       {"errors", session_for_update->errors}};
    items.push_back({nlohmann::ordered_json{{"type", "session"}},
                     session_update_for(snapshot, session_for_update->status, 0).dump()});
  }
  transport_->send(serialize_envelope(header, items));
  return event_id;
}

std::optional<std::string> Client::capture_message(std::string_view text, BreadcrumbLevel level) {
  Event event = Event::object();
  event["level"] = std::string(level_name(level));
  event["message"]["formatted"] = std::string(text);
  // Goes straight to capture_with, so that the boundary is the caller of this method.
  return capture_with(std::move(event), {}, __builtin_return_address(0));
}

// The extractor may supply a report of its own; when it returns none, a plain "panic" exception is
// built.
std::optional<std::string> Client::capture_panic(std::string_view message) {
  const void* boundary = __builtin_return_address(0);
  if (options_.panic_extractor) {
    if (auto report = options_.panic_extractor(message)) return capture_with(std::move(*report), {}, boundary);
  }
  nlohmann::ordered_json exception = nlohmann::ordered_json::object();
  exception["type"] = "panic";
  exception["value"] = std::string(message);
  // Together with the fatal level, "handled": false is what makes capture_with mark the session as
  // crashed.
  exception["mechanism"] = {{"type", "panic"}, {"handled", false}};
  // With this trace in place, capture_with finds one and adds no thread entry.
  exception["stacktrace"] = current_stacktrace(options_.trim_backtraces ? boundary : nullptr);
  Event event = Event::object();
  event["level"] = "fatal";
  event["exception"]["values"] = nlohmann::ordered_json::array({std::move(exception)});
  return capture_with(std::move(event), {}, boundary);
}

// Takes a log record: the target becomes the category and the fields become the data.
void Client::add_breadcrumb(std::string_view target, log::Level level, std::string_view message,
                            const log::Fields& fields) {
  Breadcrumb crumb;
  crumb.category = std::string(target);
  crumb.level = level_from_log(level);
  crumb.message = std::string(message);
  crumb.data = fields_object(fields);
  add_breadcrumb(std::move(crumb));
}

void Client::capture_event(std::string_view target, log::Level level, std::string_view message,
                           const log::Fields& fields) {
  Event event = Event::object();
  event["level"] = std::string(level_name(level_from_log(level)));
  event["logger"] = std::string(target);
  event["message"]["formatted"] = std::string(message);
  // The log fields get a context of their own, so they cannot clash with the event's top-level
  // keys.
  event["contexts"][std::string(kFieldContext)] = fields_object(fields);
  capture_with(std::move(event), {}, __builtin_return_address(0));
}

// The caller must hold mutex_ and session_ must be set, as it is dereferenced unchecked.
nlohmann::ordered_json Client::session_json(bool init, std::string_view status, runtime::UnixNanos now) const {
  nlohmann::ordered_json update = nlohmann::ordered_json::object();
  update["sid"] = session_->sid;
  update["init"] = init;
  update["started"] = timestamp(session_->started);
  update["timestamp"] = timestamp(now);
  update["status"] = std::string(status);
  update["errors"] = session_->errors;
  update["attrs"] = {{"release", options_.release}, {"environment", options_.environment}};
  return update;
}

void Client::start_session() {
  std::string payload;
  {
    std::lock_guard lock(mutex_);
    // A session already open is kept, so a repeated call sends nothing.
    if (!enabled_ || !options_.auto_session_tracking || session_) return;
    const runtime::UnixNanos now = options_.clock->now();
    session_ = Session{random_uuid(), now, 0, "ok"};
    // The payload is made under the lock, because session_json reads session_; sending waits until
    // the lock is released.
    payload = session_json(true, "ok", now).dump();
    notify_scope_locked();
  }
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["sent_at"] = timestamp(options_.clock->now());
  transport_->send(serialize_envelope(header, {{nlohmann::ordered_json{{"type", "session"}}, payload}}));
}

// Takes over a session from a snapshot in the form notify_scope_locked writes. Without a text
// "sid", null included, the current session is cleared. The observer is not notified.
void Client::adopt_session(const nlohmann::ordered_json& snapshot) {
  std::lock_guard lock(mutex_);
  if (!snapshot.is_object() || !snapshot.contains("sid") || !snapshot["sid"].is_string()) {
    session_.reset();
    return;
  }
  // It comes from another process: a field of another type counts as absent.
  Session session;
  session.sid = snapshot["sid"].get<std::string>();
  if (snapshot.contains("started") && snapshot["started"].is_number_integer())
    session.started = snapshot["started"].get<runtime::UnixNanos>();
  if (snapshot.contains("errors") && snapshot["errors"].is_number_integer()) session.errors = snapshot["errors"].get<int>();
  session_ = std::move(session);
}

// Works from the snapshot instead of session_, so it needs no lock. The snapshot must be a JSON
// object, as value() throws on other types; missing fields count as empty or 0. With 2 errors in
// the snapshot and 1 extra, the update reports 3.
nlohmann::ordered_json Client::session_update_for(const nlohmann::ordered_json& snapshot, std::string_view status,
                                                  int extra_errors) const {
  nlohmann::ordered_json update = nlohmann::ordered_json::object();
  update["sid"] = snapshot.value("sid", std::string());
  update["init"] = false;
  update["started"] = timestamp(snapshot.value("started", runtime::UnixNanos{0}));
  update["timestamp"] = timestamp(options_.clock->now());
  update["status"] = std::string(status);
  update["errors"] = snapshot.value("errors", 0) + extra_errors;
  update["attrs"] = {{"release", options_.release}, {"environment", options_.environment}};
  return update;
}

void Client::end_session(std::string_view status) {
  std::string payload;
  {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !session_) return;
    // A crashed session stays crashed.
    const std::string final_status = session_->status == "crashed" ? "crashed" : std::string(status);
    payload = session_json(false, final_status, options_.clock->now()).dump();
    // Cleared once the payload is made, so a second call sends nothing and start_session can open
    // a new session.
    session_.reset();
    notify_scope_locked();
  }
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["sent_at"] = timestamp(options_.clock->now());
  transport_->send(serialize_envelope(header, {{nlohmann::ordered_json{{"type", "session"}}, payload}}));
}

bool Client::flush(std::chrono::milliseconds timeout) {
  // Without a transport nothing can be pending, so the flush counts as done.
  if (!transport_) return true;
  return transport_->flush(timeout);
}

// The order matters: end_session does nothing on a disabled client, so it must run before enabled_
// is cleared. The transport is shut down last, outside the lock, so that the final session update
// is handed over first. A second call returns at the check.
void Client::close() {
  end_session("exited");
  {
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    enabled_ = false;
    breadcrumbs_.clear();
    observer_.reset();
  }
  if (transport_) transport_->shutdown(options_.shutdown_timeout);
}

}  // namespace tovrane::crash
