// forms_internal.h - the form library's private settings.  Private to
// forms/ and the test kit (testkit/), whose PinCurrentYear sets it.
#pragma once

#include "forms/forms.h"
#include "winlib/winlib.h"

namespace forms {

// The edit loop both field tables share (FormEdit, UniEdit): Tab and Down
// forward, Up and Shift-Tab back, both wrapping; a field `editable` refuses
// is passed over in the direction of the last move (forward at the start),
// and a table with none ends at once with Esc.  `edit(field, key)` edits one
// field, leaving in `key` the form key that ended it.  The window's cursor
// and its shape are put back at the end.
template <class Field, class Editable, class Edit>
int EditFields(int& handle, Field* fields, Editable editable, Edit edit) {
    int row = 0, col = 0, shape = 0;
    WinFunc(handle, WF_GETCURSOR, &row, &col, &shape);

    int count = 0;
    bool anyEditable = false;
    for (; fields[count].col != -1; ++count) anyEditable = anyEditable || editable(fields[count]);

    int key = anyEditable ? KEY_DOWN : KEY_ESC;
    int i = 0;
    while (anyEditable) {
        if (editable(fields[i])) edit(fields[i], key);
        if (key == KEY_ESC || key == KEY_ENTER) break;
        if (key == KEY_TAB || key == KEY_DOWN) {
            if (++i == count) i = 0;
        } else if (key == KEY_UP || key == KEY_SHIFT_TAB) {
            if (i == 0) i = count;
            --i;
        }
    }

    WinFunc(handle, WF_SETCURSOR, row, col);
    WinFunc(handle, WF_SETSHAPE, shape);
    return key;
}

// CurrentYear() returns `year` from now on; 0 gives the local clock back.
void PinYear(int year);

// The hook FormSetInterruptHook installed (null for none), for every editor.
using InterruptFn = void (*)();   // FormInterruptHook's type (forms.h)
InterruptFn InterruptHook();

}  // namespace forms
