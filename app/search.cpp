// search.cpp - query by example.
//
// The edited form is the query: every field that holds a value is a
// condition, text fields may hold "*" (the rest matches anything) and "?"
// (any one character).  The scan goes through a user index over a filled-in
// field when the file has one, limited to the run of entries sharing the
// query's key prefix, and otherwise through every live record in IDX_RECNO
// order.  Matching record numbers go into CurrentList in the order met.
#include <cstring>

#include "app/app.h"
#include "isam/isam.h"

namespace {

bool IsEnd(const FormField& field) { return field.col == -1; }

}  // namespace

void ChooseIndex(int handle, const FormField* fields, const uint8_t* query,
                 int* index, int* prefixLen) {
    int chosen = -1;
    bool chosenUnique = false;
    int n = 0;
    for (int i = FIRST_USER_INDEX; i < IDX_MAX_INDEXES; i++) {
        IndexDesc desc{};   // a handle that names nothing leaves it zero: no key
        ISMGetIndexDesc(handle, i, &desc);
        if (desc.keyLen == 0) continue;
        // A key that does not lie inside the record cannot be taken from
        // the query; such an index (of a file made elsewhere) is passed over.
        if (desc.keyOffset + desc.keyLen > NAME_ADDR_REC_LEN) continue;
        const uint8_t* place = query + desc.keyOffset;
        const FormField* f = fields;
        while (!IsEnd(*f) && f->value != place) f++;
        if (IsEnd(*f) || !FieldHasValue(*f)) continue;
        if (chosen != -1 && !chosenUnique) continue;
        chosen = i;
        chosenUnique = desc.unique == 1;
        n = desc.keyLen;
        if (f->type == FT_TEXT) {
            for (int k = 0; k < desc.keyLen; k++) {
                if (place[k] == '*' || place[k] == '?') {
                    n = k;
                    break;
                }
            }
        }
    }
    if (chosen == -1) {
        chosen = IDX_RECNO;
        n = 0;
    }
    *index = chosen;
    *prefixLen = n;
}

int32_t SearchByExample(int handle, FormField* fields, NameAddrRec& scan) {
    int32_t count = 0;
    ListClear();
    const uint8_t* query = fields[0].value;
    uint8_t* rec = RecBytes(scan);
    int index = IDX_RECNO;
    int n = 0;
    ChooseIndex(handle, fields, query, &index, &n);
    IndexDesc desc{};
    ISMGetIndexDesc(handle, index, &desc);
    const int keyOffset = desc.keyOffset;
    ISMClearPos(handle, index);
    memcpy(rec + keyOffset, query + keyOffset, n);
    int32_t recNo = ISMReadKey(handle, index, n, rec);
    if (recNo == -1) return 0;
    for (;;) {
        if (RecordMatches(fields, rec)) {
            count++;
            ListAppend(recNo);
        }
        recNo = ISMReadNext(handle, index, rec);
        if (recNo == -1) break;
        if (memcmp(rec + keyOffset, query + keyOffset, n) != 0) break;
    }
    ListFirst();
    return count;
}
