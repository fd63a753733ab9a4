// The edge of each of the four programs: its main is
//   int main(int argc, char** argv) { return ws::run_program(argc, argv, program, help_text, body); }
// and body holds the program's dialogue, from its prompt to end_run.
//
// The programs take their input at a prompt, so the only arguments are
// --help and --version; both print and end with status 0, anything else is
// refused with a one-line usage message and status 2, before any file is
// opened. help_text, which each program keeps beside its main, says what it
// asks for, reads and writes; --help prints it between the usage line and
// the pointer to the manual page.
//
// Otherwise the run begins (begin_run) and body runs; the end that record
// I/O throws (RunEnd, record_io.h) is caught here and becomes the process's
// end: its exit status, or, for an interrupted run, the same signal with its
// default action. This is the one place where a program's process ends.
#pragma once

namespace ws {

int run_program(int argc, char** argv, const char* program, const char* help_text, void (*body)());

}  // namespace ws
