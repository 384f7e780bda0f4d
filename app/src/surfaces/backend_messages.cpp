/*
 * Finds a message id in a constant table and returns an owned copy of its Spanish or English text,
 * as the locale decides.
 */
#include "surfaces/backend_messages.h"

#include <array>
#include <cctype>

namespace tovrane {

namespace {

struct Message {
  std::string_view id;
  std::string_view en;
  std::string_view es;
};

constexpr std::array<Message, 1> kMessages{{
    {"tray-label-posture", "Posture reminder", "Recordatorio de postura"},
}};

bool is_spanish(std::string_view locale) {
  while (!locale.empty() && std::isspace(static_cast<unsigned char>(locale.front()))) locale.remove_prefix(1);
  // Keeps the two reads below in range; an empty or blank locale means English.
  if (locale.size() < 2) return false;
  const bool es = std::tolower(static_cast<unsigned char>(locale[0])) == 'e' &&
                  std::tolower(static_cast<unsigned char>(locale[1])) == 's';
  // The language part must end here: "ES" and "es_MX" match, "est" does not.
  return es && (locale.size() == 2 || locale[2] == '-' || locale[2] == '_');
}

}  // namespace

std::string backend_message(std::string_view locale, std::string_view message_id) {
  for (const Message& m : kMessages) {
    if (m.id == message_id) return std::string(is_spanish(locale) ? m.es : m.en);
  }
  return std::string(message_id);
}

}  // namespace tovrane
