#pragma once
// The page-host role of the executable: "--page-host=<descriptor>", started by the main process
// with its end of the channel as that descriptor.
namespace tovrane {

// True when an argument asks for the page-host role.
bool selects_page_host_role(int argc, const char* const* argv);

// Checks the channel, loads the page module (the web engine and every web window, carried inside
// this executable) and runs it until the main process ends the channel. Returns the exit code.
int run_page_host_role(int argc, char** argv);

}  // namespace tovrane
