// Command-line conventions of the four programs. They take their input at a
// prompt, so the only arguments are --help and --version; both print and end
// the run with status 0, anything else is refused with a one-line usage
// message and status 2. With no argument the call returns at once. Called
// as the first statement of main, before any file is opened. help_text,
// which each program keeps beside its main, says what it asks for, reads and
// writes; --help prints it between the usage line and the pointer to the
// manual page.
#pragma once

namespace ws {

void handle_arguments(int argc, char** argv, const char* program, const char* help_text);

}  // namespace ws
