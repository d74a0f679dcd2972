#pragma once
// The silent abort: a routine that has already told the operator what went
// wrong (a notice, the wait window, a message box) ends the current action by
// throwing it. The action-level handlers keep the notices unchanged for it and
// append the text of any other error.

#include <exception>

namespace rivazaza::app {

class AbortoSilencioso : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] inline void aborta() { throw AbortoSilencioso{}; }

}  // namespace rivazaza::app

namespace rivazaza::app {

// Ends the program at once (the operator closed a window that callers rely
// on to stop the action). The program's entry catches it, shows the notices
// if the window is shown, and exits.
class FimDoPrograma : public std::exception {
public:
    const char* what() const noexcept override { return "Program ended"; }
};

}  // namespace rivazaza::app
