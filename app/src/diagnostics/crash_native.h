#pragma once
// What a report learns about this process natively: the calling thread's stack, the loaded
// modules (for symbolication on the service side) and the operating-system, runtime and device
// contexts.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrane::crash {

// The calling thread's frames, oldest first. When `boundary` (a return address) is among them,
// the innermost frames before it (the client's own) are left out.
nlohmann::ordered_json current_stacktrace(const void* boundary);

// The loaded modules: type "elf", code_file, image_addr, image_size, code_id and debug_id.
nlohmann::ordered_json debug_images();

// {"os": {...}, "runtime": {...}, "device": {...}}
nlohmann::ordered_json native_contexts();

// The GNU build id found in a block of ELF notes, as raw bytes.
std::optional<std::string> build_id_from_notes(const unsigned char* notes, std::size_t size);
// The service's debug identifier of a build id: its first 16 bytes (zero-padded) as a GUID
// whose first three fields are byte-swapped, written 8-4-4-4-12.
std::string debug_id_from_build_id(std::string_view build_id);

long current_thread_id();

}  // namespace tovrane::crash
