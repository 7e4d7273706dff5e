#pragma once
// The Brackenfel program: module start-up, the application with TForm2 as
// its main form, the message loop (or the screenshot run), shut-down.

namespace Brackenfel {

// Runs the program with the command line's arguments and answers its exit
// code:
//   Brackenfel                            opens the main form in a window
//   Brackenfel --screenshot=FILE [--frames=N]
//                                         N frames (30 by default) after the
//                                         form is shown, then the form's
//                                         surface as PNG into FILE (exit 0)
// Without a display and without --screenshot it says how to run and
// answers 2; a wrong argument answers 2 too. A main form that fails to be
// made answers 1.
int Main(int argc, char** argv);

}  // namespace Brackenfel
