#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <system_error>

namespace tovrane::shell {

namespace {

// window.__TOVRANE__:
//   invoke(name, args) -> Promise: resolves with the command's JSON value, rejects with its
//     plain failure text. `args` is an object of named arguments (omitted: {}); an ArrayBuffer
//     or typed array is sent as a raw-bytes payload.
//   listen(event, handler) -> Promise<unlisten>: handler(payload) for each event of that name;
//     calling unlisten() stops it. Rejects with a text when the window may not listen.
//   __emit(event, payload): how the shell delivers an event to the page's handlers.
//   timeScale: how many times faster than real time the break schedule runs; only there in a
//     test build's faster run.
//   diagnostics: { crashReportDsn, analyticsKey, analyticsHost }, texts, empty when off.
constexpr std::string_view kPrologue = R"JS((function () {
  'use strict';
  if (window.location.protocol !== 'tovrane:' || window.location.host !== 'app') return;
  if (Object.prototype.hasOwnProperty.call(window, '__TOVRANE__')) return;
)JS";

constexpr std::string_view kEpilogue = R"JS(
  // This document's own key. A window keeps its web channel from one document to the next (the
  // overlays are reused by navigating them), and each document numbers its calls from the start:
  // a call's number carries the key, so an answer on its way to the document before settles
  // nothing here, not even a call that got the same number.
  var documentKey = (function () {
    var words = new Uint32Array(2);
    try {
      window.crypto.getRandomValues(words);
    } catch (e) {
      words[0] = Math.floor(Math.random() * 4294967296);
      words[1] = Date.now() % 4294967296;
    }
    return words[0].toString(36) + '-' + words[1].toString(36);
  })();
  var keyPrefix = documentKey + '.';
  var pending = new Map();
  var handlers = new Map();
  var nextCall = 1;
  var nextHandler = 1;
  var bridge = null;
  var waiting = [];

  function whenReady(fn) {
    if (bridge) fn(); else waiting.push(fn);
  }

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var text;
      var bytes = false;
      try {
        if (args === undefined || args === null) text = '{}';
        else if (isBytes(args)) { bytes = true; text = 'null'; }
        else text = JSON.stringify(args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      var id = keyPrefix + String(nextCall++);
      pending.set(id, { resolve: resolve, reject: reject });
      whenReady(function () { bridge.invoke(id, String(name), text, bytes); });
    });
  }

  function deliver(event, payload) {
    var set = handlers.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (fn) {
      try { fn(payload); } catch (e) { console.error(e); }
    });
  }

  function listen(event, handler) {
    event = String(event);
    return invoke('plugin:event|listen', { event: event }).then(function () {
      var id = nextHandler++;
      var set = handlers.get(event);
      if (!set) { set = new Map(); handlers.set(event, set); }
      set.set(id, handler);
      var done = false;
      return function unlisten() {
        if (done) return;
        done = true;
        var s = handlers.get(event);
        if (s) { s.delete(id); if (s.size === 0) handlers.delete(event); }
        invoke('plugin:event|unlisten', { event: event }).catch(function () {});
      };
    });
  }

  // The web channel numbers its own requests from 0 in every document too, and the other side
  // answers whatever document the window shows by then: the numbers leave with this document's
  // key, and an answer without it is for another document.
  function ownTransport(transport) {
    var own = { onmessage: null };
    own.send = function (data) {
      var message = typeof data === 'string' ? JSON.parse(data) : data;
      if (message && message.id !== undefined) message.id = keyPrefix + message.id;
      transport.send(JSON.stringify(message));
    };
    transport.onmessage = function (event) {
      var message = event.data;
      if (typeof message === 'string') {
        try { message = JSON.parse(message); } catch (e) { return; }
      }
      if (!message) return;
      if (message.id !== undefined) {
        if (typeof message.id !== 'string' || message.id.indexOf(keyPrefix) !== 0) return;
        message.id = Number(message.id.slice(keyPrefix.length));
      }
      if (own.onmessage) own.onmessage({ data: message });
    };
    return own;
  }

  new QWebChannel(ownTransport(window.qt.webChannelTransport), function (channel) {
    bridge = channel.objects.tovrane;
    bridge.settled.connect(function (id, ok, value) {
      var call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      var parsed;
      try { parsed = JSON.parse(value); } catch (e) { parsed = value; }
      if (ok) call.resolve(parsed); else call.reject(parsed);
    });
    bridge.event.connect(function (name, payload) {
      var parsed;
      try { parsed = JSON.parse(payload); } catch (e) { parsed = null; }
      deliver(name, parsed);
    });
    waiting.splice(0).forEach(function (fn) { fn(); });
  });

  var api = { invoke: invoke, listen: listen, __emit: deliver };
)JS";

constexpr std::string_view kClose = R"JS(
  Object.defineProperty(window, '__TOVRANE__', {
    value: Object.freeze(api),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";

}  // namespace

// A JavaScript string literal of the text (JSON's string syntax is a subset of it).
static std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string bridge_script(std::string_view channel_library, double time_scale, const PageDiagnostics& diagnostics) {
  std::string s;
  s.reserve(kPrologue.size() + channel_library.size() + kEpilogue.size() + kClose.size() + 64);
  s += kPrologue;
  s += channel_library;
  s += '\n';
  s += kEpilogue;
  if (time_scale != 1.0) {
    // The shortest text that reads back as the same number.
    char number[32];
    const auto [end, error] = std::to_chars(number, number + sizeof number, time_scale);
    if (error == std::errc()) {
      s += "  api.timeScale = ";
      s.append(number, end);
      s += ";\n";
    }
  }
  s += "  api.diagnostics = Object.freeze({ crashReportDsn: " + js_string(diagnostics.crash_report_dsn) +
       ", analyticsKey: " + js_string(diagnostics.analytics_key) +
       ", analyticsHost: " + js_string(diagnostics.analytics_host) + " });\n";
  s += kClose;
  return s;
}

}  // namespace tovrane::shell
