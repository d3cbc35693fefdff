// cli.cpp - the command line: talloway-tool [OPTIONS] COMMAND [OPTIONS] [ARGS].
//
// Options follow the usual conventions: short ones bundle (-rp) and take a
// value in the same word or the next (-dDIR, -d DIR); long ones take it after
// "=" or in the next word (--dir=DIR, --dir DIR); "--" ends the options.
// -d and -b may stand before the command or after it.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "tools/tool.h"

namespace tool {

namespace {

constexpr const char* kProgram = "talloway-tool";
constexpr const char* kVersion = TALLOWAY_VERSION;   // the project's, set by the build

struct OptionDef {
    char shortName;
    const char* longName;
    unsigned bit;
    const char* value;   // name of its value, or null for a flag
};

constexpr OptionDef kOptionDefs[] = {
    {'d', "dir", OPT_DIR, "DIR"},         {'b', "base", OPT_BASE, "NAME"},
    {'o', "output", OPT_OUTPUT, "FILE"},  {'r', "records", OPT_RECORDS, nullptr},
    {'c', "create", OPT_CREATE, nullptr}, {'p', "progress", OPT_PROGRESS, nullptr},
    {'h', "help", OPT_HELP, nullptr},
    {0, "format", OPT_FORMAT, "FORMAT"},  {0, "encoding", OPT_ENCODING, "ENCODING"},
    {0, "transliterate", OPT_TRANSLITERATE, nullptr},
    {0, "map", OPT_MAP, "COLUMN=FIELD"},  {0, "no-header", OPT_NO_HEADER, nullptr},
    {0, "delimiter", OPT_DELIMITER, "CHAR"}, {0, "truncate", OPT_TRUNCATE, nullptr},
    {0, "where", OPT_WHERE, "FIELD=PATTERN"}, {0, "sort", OPT_SORT, "ORDER"},
    {0, "bom", OPT_BOM, nullptr},          {0, "delete-later", OPT_DELETE_LATER, nullptr},
    {'y', "yes", OPT_YES, nullptr},        {0, "unique", OPT_UNIQUE, nullptr},
    {0, "layout", OPT_LAYOUT, "NAME"},    {0, "skip", OPT_SKIP, "N"},
    {0, "outline", OPT_OUTLINE, nullptr}, {0, "number", OPT_NUMBER, nullptr},
    {0, "no-number", OPT_NUMBER, nullptr},
    {0, "keep-phones", OPT_KEEP_PHONES, nullptr}, {0, "skip-empty", OPT_SKIP_EMPTY, nullptr},
    {0, "dry-run", OPT_DRY_RUN, nullptr},  {0, "prefer", OPT_PREFER, "LABEL"},
    {0, "map-type", OPT_MAP_TYPE, "CATEGORY=TYPE"},
};

const Command* const kCommands[] = {&CheckCommand,  &DumpCommand,   &DuplicatesCommand, &EnvelopesCommand,
                                    &ExportCommand, &ImportCommand, &IndexCommand,      &LabelsCommand,
                                    &RebuildCommand};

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
                 "  -d, --dir DIR    the files are in DIR (default: the current directory)\n"
                 "  -b, --base NAME  base name of the pair (default: maillst)\n"
                 "  -h, --help       show this help, or a command's with COMMAND --help\n"
                 "      --version    show the version\n"
                 "\n"
                 "The commands that only read (check, dump, export, duplicates, index list,\n"
                 "labels, envelopes) work while the main program has the pair open; those\n"
                 "that change it (import, rebuild, index add and drop, duplicates\n"
                 "--delete-later) refuse then.  Errors go to standard error and give a\n"
                 "non-zero exit status.  See talloway-tool(1) for all of it.\n");
}

void PrintCommandHelp(std::FILE* f, const Command& c) {
    std::string summary = c.summary;
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    std::fprintf(f, "Usage: %s %s %s\n\n%s.\n\n%s", kProgram, c.name, c.usage, summary.c_str(), c.help);
    std::fprintf(f,
                 "\n"
                 "  -d, --dir DIR    the files are in DIR (default: the current directory)\n"
                 "  -b, --base NAME  base name of the pair (default: maillst)\n"
                 "  -h, --help       show this help\n");
}

struct Parse {
    Options opt;
    unsigned seen = 0;
    std::vector<const char*> operands;
    std::string error;
};

void Set(Parse& p, const OptionDef& d, const char* value) {
    p.seen |= d.bit;
    switch (d.bit) {
    case OPT_DIR: p.opt.dir = value; break;
    case OPT_BASE: p.opt.base = value; break;
    case OPT_OUTPUT: p.opt.output = value; break;
    case OPT_RECORDS: p.opt.records = true; break;
    case OPT_CREATE: p.opt.create = true; break;
    case OPT_PROGRESS: p.opt.progress = true; break;
    case OPT_FORMAT: p.opt.format = value; break;
    case OPT_ENCODING: p.opt.encoding = value; break;
    case OPT_TRANSLITERATE: p.opt.transliterate = true; break;
    case OPT_MAP: p.opt.maps.emplace_back(value); break;   // repeatable
    case OPT_NO_HEADER: p.opt.noHeader = true; break;
    case OPT_DELIMITER: p.opt.delimiter = value; break;
    case OPT_TRUNCATE: p.opt.truncate = true; break;
    case OPT_WHERE: p.opt.wheres.emplace_back(value); break;   // repeatable
    case OPT_SORT:   // an empty list would mean no sort, which is not what was asked
        if (*value == '\0') p.error = "--sort: no field is called \"\"";
        p.opt.sort = value;
        break;
    case OPT_BOM: p.opt.bom = true; break;
    case OPT_DELETE_LATER: p.opt.deleteLater = true; break;
    case OPT_YES: p.opt.yes = true; break;
    case OPT_UNIQUE: p.opt.unique = true; break;
    case OPT_LAYOUT: p.opt.layout = value; break;
    case OPT_SKIP: p.opt.skip = value; break;
    case OPT_OUTLINE: p.opt.outline = true; break;
    case OPT_NUMBER: p.opt.number = std::strcmp(d.longName, "number") == 0; break;
    case OPT_KEEP_PHONES: p.opt.keepPhones = true; break;
    case OPT_SKIP_EMPTY: p.opt.skipEmpty = true; break;
    case OPT_DRY_RUN: p.opt.dryRun = true; break;
    case OPT_PREFER: p.opt.prefer = value; break;
    case OPT_MAP_TYPE: p.opt.typeMaps.emplace_back(value); break;   // repeatable
    default: break;
    }
}

// Parses argv[i..] up to the first operand when `stopAtOperand` (the part
// before the command), else to the end.  `allowed` are the option bits the
// context accepts.  Result: the index of the first word not consumed.
int ParseWords(Parse& p, int argc, char** argv, int i, unsigned allowed, bool stopAtOperand, const char* where) {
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
            for (const OptionDef& d : kOptionDefs)
                if (name == d.longName) def = &d;
            if (!def) return reject("unknown option --" + name);
            if (!(allowed & def->bit)) return reject("option --" + name + " is not accepted " + where);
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
            for (const OptionDef& d : kOptionDefs)
                if (*c == d.shortName) def = &d;
            if (!def) return reject(std::string("unknown option -") + *c);
            if (!(allowed & def->bit)) return reject(std::string("option -") + *c + " is not accepted " + where);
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
    char here[4096];
    if (!getcwd(here, sizeof here)) {
        why = "cannot tell the current directory for " + path + ": " + std::strerror(errno);
        return false;
    }
    path = std::string(here) + "/" + path;
    return true;
}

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
    int i = ParseWords(p, argc, argv, 1, OPT_DIR | OPT_BASE | OPT_HELP, true, "before the command");
    if (p.error == "--version") {
        std::fprintf(io.out, "%s %s\n", kProgram, kVersion);
        return kExitOk;
    }
    if (!p.error.empty()) return UsageError(io, p.error, nullptr);
    if (i >= argc) {
        if (p.seen & OPT_HELP) {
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
    if (p.seen & OPT_HELP) {
        PrintCommandHelp(io.out, *cmd);
        return kExitOk;
    }
    std::string where = std::string("by ") + cmd->name;
    ParseWords(p, argc, argv, i + 1, cmd->options, false, where.c_str());
    if (!p.error.empty()) return UsageError(io, p.error, cmd->name);
    if (p.seen & OPT_HELP) {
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
        if (!FromHere(p.opt.input, why) || ((p.seen & OPT_OUTPUT) && !FromHere(p.opt.output, why))) {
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
    int status = cmd->run(p.opt, io);
    return InUseReported() ? kExitInUse : status;
}

}  // namespace tool
