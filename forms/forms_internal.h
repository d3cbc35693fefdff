// forms_internal.h - the form library's private settings.  Private to
// forms/ and the test kit (testkit/), whose PinCurrentYear sets it.
#pragma once

namespace forms {

// CurrentYear() returns `year` from now on; 0 gives the local clock back.
void PinYear(int year);

}  // namespace forms
