// messages.h - texts the program and the tool both say about the pair.
#pragma once

#include <string>

namespace maillist {

// What the program's error box and the tool's stderr say when another
// program has the pair open: "The mailing-list files are in use by another
// program (process N)", or without the process when `pid` is 0 (the system
// does not tell).
std::string PairInUseText(int pid);
// "SHOWN is KIND, not a regular file", KIND as FileKindProblem words it
// ("a symbolic link", "a FIFO", ...): a file of the pair refused unopened.
std::string NotRegularText(const std::string& shown, const char* kind);
// The status line after an open that mended the index (ISMMended).
constexpr const char* kIndexMendedText = "Index mended from the data file";
// The program's status line when the open set the slot journal aside (it
// did not prove it belonged to the pair; check names the file and why).
// 47 characters at most, the width the status line shows.
constexpr const char* kJournalSetAsideText = "Journal set aside: see talloway-tool check";

}  // namespace maillist
