#pragma once
// The few back-end messages the break surfaces draw themselves (the posture flash's label). The
// pages carry their own translations; the wellness nudges' texts are theirs, not the back end's.
#include <string>
#include <string_view>

namespace tovrane {

// The message in the locale's language (Spanish for "es", "es-ES", ...; English otherwise); a
// message missing there comes from en-US, and one missing there too gives the id itself.
std::string backend_message(std::string_view locale, std::string_view message_id);

}  // namespace tovrane
