// engine.cpp - the form engine: the table of field types, the edit loop that
// moves between fields, and the operations on a whole field table.
//
// A field table ends with an entry whose col (for the edit loop, FormFormatAll
// and FormDraw) or row (for FormClear) is -1.  The engine keeps no state of
// its own: the loop's position lives only in its local variables.
#include "forms/forms.h"
#include "forms/forms_internal.h"

#include "winlib/winlib.h"

const std::array<FieldTypeOps, 5> FieldTypeTable = {{
    {FormatText, BeginEdit, EditKey, EndEditText},
    {FormatInt, BeginEdit, EditKey, EndEditInt},
    {FormatLong, BeginEdit, EditKey, EndEditLong},
    {FormatMoney, BeginEdit, EditKey, EndEditMoney},
    {FormatDate, BeginEdit, EditKey, EndEditDate},
}};

namespace {

// The editors of a field's type; null for a code outside the table, which
// the engine then neither formats nor edits.
const FieldTypeOps* OpsOf(const FormField& f) {
    return f.type >= 0 && f.type < static_cast<int>(FieldTypeTable.size())
               ? &FieldTypeTable[static_cast<size_t>(f.type)]
               : nullptr;
}

bool Editable(const FormField& f) { return !(f.flags & FF_SKIP) && OpsOf(f) != nullptr; }

}  // namespace

int IsFormKey(int key) {
    switch (key) {
    case KEY_ESC:
    case KEY_SHIFT_TAB:
    case KEY_TAB:
    case KEY_ENTER:
    case KEY_UP:
    case KEY_DOWN:
        return 1;
    default:
        return 0;
    }
}

void FormEditField(int& handle, FormField& field, int& key, int attr) {
    const FieldTypeOps* ops = OpsOf(field);
    if (ops == nullptr) {   // nothing to edit: the edit ends at once
        key = KEY_ESC;
        return;
    }
    key = 0;
    ops->BeginEdit(handle, field, attr);
    while (!IsFormKey(key)) key = ops->EditKey(handle, field);
    ops->EndEdit(handle, field);
}

// Moves from field to field: Tab and Down forward, Up and Shift-Tab back,
// both wrapping; a field that cannot be edited is passed over in the
// direction of the last move (forward at the start).  A table without an
// editable field would loop for ever, so it ends at once with Esc.
int FormEdit(int& handle, FormField* fields, int attr) {
    return forms::EditFields(handle, fields, Editable,
                             [&](FormField& f, int& key) { FormEditField(handle, f, key, attr); });
}

void FormFormatAll(FormField* fields) {
    for (FormField* f = fields; f->col != -1; ++f)
        if (const FieldTypeOps* ops = OpsOf(*f)) ops->Format(*f);
}

void FormDraw(int& handle, FormField* fields) {
    for (FormField* f = fields; f->col != -1; ++f) {
        if (f->flags & FF_SKIP) continue;
        WinFunc(handle, WF_PRINT, int{f->row}, int{f->col}, static_cast<const char*>(f->text), 0);
        WinFunc(handle, WF_REFRESH, int{f->row}, int{f->col}, int{f->width}, 1);
    }
}

void FormClear(FormField* fields) {
    for (FormField* f = fields; f->row != -1; ++f) ClearValue(f->value, f->type, f->width);
}
