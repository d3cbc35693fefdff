// cli.cpp - the command line: talloway-tool [OPTIONS] COMMAND [OPTIONS] [ARGS].
//
// Options follow the usual conventions: short ones bundle (-rp) and take a
// value in the same word or the next (-dDIR, -d DIR); long ones take it after
// "=" or in the next word (--dir=DIR, --dir DIR); "--" ends the options.
// -d and -b may stand before the command or after it.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

#include "isam/change_log.h"
#include "isam/isam.h"
#include "maillist/settings.h"
#include "maillist/pair_kind.h"
#include "tools/tool.h"

namespace tool {

namespace {

// Turns the argument vector into an Options value and hands it to one command's run function.
// ToolMain calls ParseWords twice on the same Parse, first for the words before the command and
// then for those after it, so options from both places add up. Errors travel as text in
// Parse::error, and ToolMain tests it after each call before using the rest. Relative file names
// must be made absolute before chdir moves the process, and only then does the command run. Its
// status becomes the exit status unless InUseReported() overrides it.
constexpr const char* kProgram = "talloway-tool";
constexpr const char* kVersion = TALLOWAY_VERSION;   // the project's, set by the build

const Command* const kCommands[] = {&CheckCommand,   &DumpCommand,    &DuplicatesCommand, &EnvelopesCommand,
                                    &ExportCommand,  &ImportCommand,  &IndexCommand,      &LabelsCommand,
                                    &RebuildCommand, &HistoryCommand, &UndeleteCommand,   &RestoreCommand,
                                    &BackupCommand,  &RestoreBackupCommand, &PersonCommand, &ForgetCommand,
                                    &ConvertCommand};

// The name must match exactly, case included; abbreviations are not tried. Null means no such
// command, and ToolMain tests for it before use.
const Command* FindCommand(const char* name) {
    for (const Command* c : kCommands)
        if (std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

void PrintGeneralHelp(std::FILE* f) {
    std::fprintf(f,
                 "Usage: %s [-d DIR] [-b NAME] COMMAND [OPTIONS]\n"
                 "       %s COMMAND --help\n"
                 "\n"
                 "Looks after the files of the Talloway mailing list: the data file\n"
                 "NAME____.DAT and the index file NAME____.IDX (the base name is cut or\n"
                 "padded with \"_\" to eight characters).\n"
                 "\n"
                 "Commands:\n",
                 kProgram, kProgram);
    for (const Command* c : kCommands) std::fprintf(f, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(f,
                 "\n"
                 "Options:\n"
                 "  -d, --dir DIR    the pair and talloway.cfg are in DIR (default: .)\n"
                 "  -b, --base NAME  base name of the pair (default: maillst)\n"
                 "  -h, --help       show this help, or a command's with COMMAND --help\n"
                 "      --version    show the version\n"
                 "\n"
                 "The commands that only read (check, dump, export, duplicates, index list,\n"
                 "labels, envelopes) work while the main program has the pair open; those\n"
                 "that change it (import, rebuild, convert, index add and drop, duplicates\n"
                 "--delete-later) refuse then.  Errors go to standard error and give a\n"
                 "non-zero exit status.  See talloway-tool(1) for all of it.\n");
}

void PrintCommandHelp(std::FILE* f, const Command& c) {
    std::string summary = c.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::fprintf(f, "Usage: %s %s %s\n\n%s.\n\n%s", kProgram, c.name, c.usage, summary.c_str(), c.help);
    std::fprintf(f, "\n");
    for (const OptionDef& d : kToolOptions) {
        if (!d.help) continue;
        std::string names = std::string("-") + d.shortName + ", --" + d.longName;
        if (d.value) names += std::string(" ") + d.value;
        std::fprintf(f, "  %-17s%s\n", names.c_str(), d.help);
    }
}

struct Parse {
    Options opt;
    std::vector<const char*> operands;
    // Empty means success. The text "--version" is a signal to ToolMain rather than a message.
    std::string error;
};

void Set(Parse& p, const OptionDef& d, const char* value) {
    if (d.ifEmpty && *value == '\0') p.error = std::string("--") + d.longName + ": " + d.ifEmpty;
    std::visit(
        [&](auto target) {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, std::string Options::*>) p.opt.*target = value;
            else if constexpr (std::is_same_v<T, std::vector<std::string> Options::*>) (p.opt.*target).emplace_back(value);
            else if constexpr (std::is_same_v<T, bool Options::*>) p.opt.*target = true;
            else p.opt.*target.field = target.value;
        },
        d.target);
}

// Parses argv[i..] up to the first operand when `stopAtOperand` (the part
// before the command), else to the end.  `command` names the command whose
// options are accepted (null: those taken before the command).  Result: the
// index of the first word not consumed.
int ParseWords(Parse& p, int argc, char** argv, int i, const char* command, bool stopAtOperand, const char* where) {
    bool optionsEnded = false;
    auto reject = [&](const std::string& what) {
        p.error = what;
        return argc;
    };
    for (; i < argc; ++i) {
        const char* w = argv[i];
        if (optionsEnded || w[0] != '-' || w[1] == '\0') {
            if (stopAtOperand) return i;
            p.operands.push_back(w);
            continue;
        }
        if (std::strcmp(w, "--") == 0) {
            optionsEnded = true;
            if (stopAtOperand) return i + 1;
            continue;
        }
        if (w[1] == '-') {
            std::string name = w + 2;
            const char* value = nullptr;
            size_t eq = name.find('=');
            std::string inlineValue;
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
            if (name == "version" && stopAtOperand) {
                p.error = "--version";
                return argc;
            }
            const OptionDef* def = nullptr;
            // Of two rows of one name (--format), the one this command takes.
            for (const OptionDef& d : kToolOptions)
                if (name == d.longName && (!def || d.TakenBy(command))) def = &d;
            if (!def) return reject("unknown option --" + name);
            if (!def->TakenBy(command)) return reject("option --" + name + " is not accepted " + where);
            if (def->value) {
                if (eq != std::string::npos) value = argv[i] + 2 + eq + 1;
                else if (i + 1 < argc) value = argv[++i];
                else return reject("option --" + name + " needs a value (" + def->value + ")");
            } else if (eq != std::string::npos) {
                return reject("option --" + name + " takes no value");
            }
            Set(p, *def, value ? value : "");
            continue;
        }
        for (const char* c = w + 1; *c; ++c) {
            const OptionDef* def = nullptr;
            for (const OptionDef& d : kToolOptions)
                if (*c == d.shortName) def = &d;
            if (!def) return reject(std::string("unknown option -") + *c);
            if (!def->TakenBy(command)) return reject(std::string("option -") + *c + " is not accepted " + where);
            if (!def->value) {
                Set(p, *def, "");
                continue;
            }
            if (c[1]) Set(p, *def, c + 1);
            else if (i + 1 < argc) Set(p, *def, argv[++i]);
            else return reject(std::string("option -") + *c + " needs a value (" + def->value + ")");
            break;
        }
    }
    return i;
}

// A relative path as the user meant it: from the directory the tool was
// started in, not the pair's ("" and "-", standard input or output, stay).
bool FromHere(std::string& path, std::string& why) {
    if (path.empty() || path == "-" || path[0] == '/') return true;
    // A current directory too long for this buffer makes getcwd fail, and the caller gets the
    // reason in `why` with the path unchanged.
    char here[4096];
    if (!getcwd(here, sizeof here)) {
        why = "cannot tell the current directory for " + path + ": " + std::strerror(errno);
        return false;
    }
    // The parts are only joined, not simplified: "../a.csv" from /home/u becomes
    // "/home/u/../a.csv".
    path = std::string(here) + "/" + path;
    return true;
}

// A null command points the user to the general help, otherwise to that command's own. The status
// is returned so that callers can return the call directly.
int UsageError(Io& io, const std::string& what, const char* command) {
    std::fprintf(io.err, "%s: %s\n", kProgram, what.c_str());
    if (command)
        std::fprintf(io.err, "Try '%s %s --help'.\n", kProgram, command);
    else
        std::fprintf(io.err, "Try '%s --help'.\n", kProgram);
    return kExitCannot;
}

}  // namespace

int ToolMain(int argc, char** argv, Io& io) {
    Parse p;
    int i = ParseWords(p, argc, argv, 1, nullptr, true, "before the command");
    if (p.error == "--version") {
        std::fprintf(io.out, "%s %s\n", kProgram, kVersion);
        return kExitOk;
    }
    if (!p.error.empty()) return UsageError(io, p.error, nullptr);
    if (i >= argc) {
        if (p.opt.help) {
            PrintGeneralHelp(io.out);
            return kExitOk;
        }
        PrintGeneralHelp(io.err);
        return kExitCannot;
    }
    const char* name = argv[i];
    if (std::strcmp(name, "help") == 0) {
        const Command* c = i + 1 < argc ? FindCommand(argv[i + 1]) : nullptr;
        if (i + 1 < argc && !c) return UsageError(io, std::string("no command named ") + argv[i + 1], nullptr);
        if (c) PrintCommandHelp(io.out, *c);
        else PrintGeneralHelp(io.out);
        return kExitOk;
    }
    const Command* cmd = FindCommand(name);
    if (!cmd) return UsageError(io, std::string("no command named ") + name, nullptr);
    if (p.opt.help) {
        PrintCommandHelp(io.out, *cmd);
        return kExitOk;
    }
    std::string where = std::string("by ") + cmd->name;
    ParseWords(p, argc, argv, i + 1, cmd->name, false, where.c_str());
    if (!p.error.empty()) return UsageError(io, p.error, cmd->name);
    if (p.opt.help) {
        PrintCommandHelp(io.out, *cmd);
        return kExitOk;
    }
    if (static_cast<int>(p.operands.size()) > cmd->maxOperands)
        return UsageError(io, std::string("too many operands for ") + cmd->name + ": " + p.operands.back(), cmd->name);
    if (!p.operands.empty()) p.opt.input = p.operands[0];
    p.opt.operands.assign(p.operands.begin(), p.operands.end());
    // The input file and -o are the user's, from where they stand; the tool
    // works in the pair's directory (-d), so they are made absolute before
    // it moves there.  A new option that names a file belongs here too.
    if (!p.opt.dir.empty()) {
        std::string why;
        if (!FromHere(p.opt.input, why) || !FromHere(p.opt.output, why)) {
            std::fprintf(io.err, "%s %s: %s\n", kProgram, cmd->name, why.c_str());
            return kExitCannot;
        }
    }
    if (p.opt.base.empty() || p.opt.base.find('/') != std::string::npos)
        return UsageError(io, "the base name must be a plain name, not empty and without \"/\"", cmd->name);
    if (!p.opt.dir.empty() && chdir(p.opt.dir.c_str()) != 0) {
        std::fprintf(io.err, "%s %s: cannot use the directory %s: %s\n", kProgram, cmd->name, p.opt.dir.c_str(),
                     std::strerror(errno));
        return kExitCannot;
    }
    // The change log names the command that made each change, and is kept
    // as the settings file says (the environment, TALLOWAY_LOG, over it).
    ISMSetProgram((std::string(kProgram) + " " + cmd->name).c_str());
    // A pair whose index cannot say how long its records are is mended and
    // checked by what its data file tells (a wide pair's too).
    ISMSetKindFromData(maillist::RecLenOfDataFile);
    if (SettingsFile sf; ReadSettingsFile(SettingsFilePath(), sf)) {
        bool on = true;
        if (const std::optional<std::string> v = sf.Last("log");
            v && !std::getenv("TALLOWAY_LOG") && ISMParseSync(v->c_str(), &on))
            ISMSetLog(on);
        if (const std::optional<std::string> v = sf.Last("log_keep_days"); v && p.opt.keep.empty() &&
                                                                         std::strcmp(cmd->name, "history") == 0)
            p.opt.keep = *v;
    }
    struct WaitNoticeEnd {
        ~WaitNoticeEnd() { EndWaitNotice(); }
    } waitNoticeEnd;
    int status = cmd->run(p.opt, io);
    return InUseReported() ? kExitInUse : status;
}

}  // namespace tool
