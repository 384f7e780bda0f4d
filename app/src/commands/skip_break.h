#pragma once
// The body of the page command "skip_break", shared with the skip-break global shortcut: skip
// the upcoming or running break, record it as skipped and take the pre-break surfaces down.
#include "context/app_handle.h"
#include "context/app_state.h"
#include "shell/host.h"

#include <string_view>

namespace tovrane::commands {

inline constexpr std::string_view kSkipNotAllowed = "Skip not allowed in current discipline mode";

// Refuses with kSkipNotAllowed unless the break discipline is "relaxed". Otherwise asks the
// scheduler to skip the current phase, records the break the scheduler says it skipped (the
// running one, or the one due next; none while idle or at the daily limit), hides the pre-break
// window and the cursor badge and closes the light-break card.
shell::Status skip_break_body(const AppHandle& app, AppState& state);

}  // namespace tovrane::commands
