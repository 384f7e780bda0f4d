#pragma once
// The updater service of this system, registered at start-up when the updater is available.
#include "app/page_services.h"

namespace tovrane {

// Registers the updater's settings (the context's endpoints and key, the Linux target, this
// version, the data folder for private downloads, the program's file (its AppImage or the
// running executable) as the file to replace), after removing what an interrupted download or
// install of an earlier run left behind, and the pages' "updater" service, whose
// operations the back end's commands serve.
UpdaterInstaller linux_updater_installer();

}  // namespace tovrane
