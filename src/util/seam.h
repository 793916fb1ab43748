#pragma once
// Every part of the program that would block a test or reach outside it (the
// clock, message boxes, file dialogs, the desktop's shell) is reached through
// a seam of one form: an interface, a process-wide accessor that returns the
// implementation installed, and an installer that takes one (not owned;
// nullptr restores the default). The program installs its toolkit
// implementations at start; tests install fakes for a scope.

// Installs `replacement` for the lifetime of the scope and puts back the
// implementation that was installed before.
template <class Interface, Interface &(*Current)(), void (*Install)(Interface *)> class ScopedSeam {
public:
    explicit ScopedSeam(Interface &replacement) : previous_(&Current()) { Install(&replacement); }
    ~ScopedSeam() { Install(previous_); }
    ScopedSeam(const ScopedSeam &) = delete;
    ScopedSeam &operator=(const ScopedSeam &) = delete;

private:
    Interface *previous_;
};
