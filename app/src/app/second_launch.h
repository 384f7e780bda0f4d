#pragma once
// A second launch while this instance runs. With a tray icon the user reaches the program through
// it, and the second launch just ends. Without one (a desktop with no notification area) the
// program would be out of reach, so the second launch brings the settings window forward.
#include "context/app_handle.h"
#include "timer/break_scheduler.h"

namespace tovrane {

// Main thread only.
void answer_second_launch(const AppHandle& app, const AnalyticsSink& analytics);

}  // namespace tovrane
