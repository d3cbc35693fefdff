// print.cpp - one-up mailing labels and envelopes on the printer stream.
//
// Every byte written is fixed: "\n" is one line feed, "\f" one form feed,
// nothing is translated.  After each write the printer's state is tested:
// when the operator answered a printer error with anything but Retry
// (CritErrFlag, raised by the critical-error pop-up), or the write failed
// outright, the routine gives up at once and the rest of that label or
// envelope is not printed.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "platform/platform.h"
#include "winlib/winlib.h"

namespace {

// The printed fields of a record, as text without trailing blanks.
struct PrintedFields {
    char entry[6];
    char name[31];
    char addr1[31];
    char addr2[31];
    char city[26];
    char state[3];
    char zip[11];
};

void TextOf(const char* stored, char* dest, int width) {
    ValueToText(reinterpret_cast<const uint8_t*>(stored), FT_TEXT, dest, width);
}

PrintedFields FieldsOf(const NameAddrRec& rec) {
    PrintedFields f;
    ValueToText(rec.entryNo, FT_LONG, f.entry, 5);
    TextOf(rec.name, f.name, 30);
    TextOf(rec.addr1, f.addr1, 30);
    TextOf(rec.addr2, f.addr2, 30);
    TextOf(rec.city, f.city, 25);
    TextOf(rec.state, f.state, 2);
    TextOf(rec.zip, f.zip, 10);
    return f;
}

// Writes one piece; false when printing is to be given up.  A write refused
// without the pop-up (no handler installed) counts like a Fail.
bool Emit(const char* text) {
    int n = static_cast<int>(strlen(text));
    int written = n > 0 ? PrnWrite(text, n) : 0;
    if (CritErrFlag) {
        CritErrFlag = 0;
        return false;
    }
    return written != -1;
}

// snprintf into a line buffer, then Emit.  Every format is a constant of
// this file; the record's fields go in only as "%s" arguments.
bool EmitFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool EmitFormatted(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return Emit(line);
}

// The stream is unbuffered, so flushing it sends nothing.  A label or an
// envelope begins with no test of the flag (the first test follows the first
// write) and ends with one more test after its last write.
bool FinalTest() {
    if (CritErrFlag) {
        CritErrFlag = 0;
        return false;
    }
    return true;
}

}  // namespace

int PrintLabel(const NameAddrRec& rec) {
    const PrintedFields f = FieldsOf(rec);
    int left = 0;   // address lines left out, each made up by a line feed
    if (!EmitFormatted("                              %s\n", f.entry)) return -1;
    if (!EmitFormatted("%s\n", f.name)) return -1;
    if (f.addr1[0] != '\0') {
        if (!EmitFormatted("%s\n", f.addr1)) return -1;
    } else {
        left++;
    }
    if (f.addr2[0] != '\0') {
        if (!EmitFormatted("%s\n", f.addr2)) return -1;
    } else {
        left++;
    }
    if (!EmitFormatted("%s  %s  %s\n\n\n\n\n", f.city, f.state, f.zip)) return -1;
    if (!Emit(left == 2 ? "\n\n" : left == 1 ? "\n" : "")) return -1;
    return FinalTest() ? 0 : -1;
}

int PrintEnvelope(const NameAddrRec& rec) {
    const PrintedFields f = FieldsOf(rec);
    for (const auto& line : ReturnAddress) {
        if (!Emit(line.data()) || !Emit("\n")) return -1;
    }
    if (!Emit("\n\n\n\n\n\n")) return -1;
    if (!EmitFormatted("                                %s\n\n", f.name)) return -1;
    if (strlen(f.addr1) > 2) {
        if (!EmitFormatted("                                %s\n\n", f.addr1)) return -1;
    }
    if (strlen(f.addr2) > 1) {
        if (!EmitFormatted("                                 %s\n\n", f.addr2)) return -1;
    }
    if (!EmitFormatted("                                %s  %s  %s\n\f", f.city, f.state, f.zip)) return -1;
    return FinalTest() ? 0 : -1;
}
