// forms_internal.h - the form library's private settings.  Private to
// forms/ and the test kit (testkit/), whose PinCurrentYear sets it.
#pragma once

namespace forms {

// CurrentYear() returns `year` from now on; 0 gives the local clock back.
void PinYear(int year);

// The hook FormSetInterruptHook installed (null for none), for every editor.
using InterruptFn = void (*)();   // FormInterruptHook's type (forms.h)
InterruptFn InterruptHook();

}  // namespace forms
