// maillist.h - every header of the mailing list's own rules at once, for
// code written before they were split.  New code includes the header that
// says what it uses (record.h, encoding.h, fold.h, match.h, csv.h, columns.h,
// vcard.h, dedupe.h, messages.h, settings.h, labels.h).
#pragma once

#include "maillist/columns.h"
#include "maillist/csv.h"
#include "maillist/dedupe.h"
#include "maillist/encoding.h"
#include "maillist/fold.h"
#include "maillist/labels.h"
#include "maillist/match.h"
#include "maillist/messages.h"
#include "maillist/record.h"
#include "maillist/settings.h"
#include "maillist/vcard.h"
