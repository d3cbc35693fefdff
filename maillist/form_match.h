// form_match.h - the search by example's matching over a form's fields,
// for the program's search screen.
#pragma once

#include <cstdint>

#include "forms/forms.h"

// The search's matching over a form: FieldHasValue is -1 (true) when the
// field holds a condition, FieldMatches 0 when the stored bytes meet it,
// RecordMatches 1 when every condition of the form holds.  The fields lie
// in record order without gaps, the first at the record's start.
int RecordMatches(const FormField* fields, const uint8_t* rec);
int FieldMatches(const FormField& field, const uint8_t* stored);
int FieldHasValue(const FormField& field);
// Bytes a field takes in a record: its width for text, 2 for an int, 4 for
// a long, money or date, 0 for any other type.
int FieldStoredSize(const FormField& field);
