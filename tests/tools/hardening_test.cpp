// The tool among odd and hostile files: paths on its command line are the
// user's, from where they stand; a pair held by another process is named
// as in use, with that process; a name planted where a file of the pair or
// a side file of a command goes (a symbolic link to a file of the user's, a
// FIFO, a directory, a device) is refused without being written through.
#include "tests/tools/tool_fixture.h"

#include <sstream>
#include <sys/sysmacros.h>

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ToolPaths, OperandAndOutputAreFromWhereTheUserStands) {
    ScratchDir dir;
    fs::create_directory("pair");
    WriteFile("list.csv", CsvOf(0, 3));
    WriteFile("pair/list.csv", CsvOf(100, 1));   // the wrong one, if the tool reads it
    ToolRun imp = RunTool({"-d", "pair", "import", "-c", "list.csv"});
    ASSERT_EQ(imp.status, 0) << imp.err;
    {
        fs::current_path("pair");
        auto live = LiveRecords();
        fs::current_path("..");
        ASSERT_EQ(live.size(), 3u);
        EXPECT_EQ(live.begin()->second, SampleRecord(0));
    }

    ToolRun exp = RunTool({"-d", "pair", "export", "-o", "out.csv"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(ReadFile("out.csv"), CsvOf(0, 3));
    EXPECT_FALSE(fs::exists("pair/out.csv"));

    // Absolute paths and standard input stay as they are.
    std::string abs = (fs::current_path() / "abs.csv").string();
    ToolRun exp2 = RunTool({"-d", "pair", "export", "--output=" + abs});
    ASSERT_EQ(exp2.status, 0) << exp2.err;
    EXPECT_EQ(ReadFile(abs), CsvOf(0, 3));
    ToolRun fromIn = RunTool({"-d", "pair", "import", "-"}, CsvOf(3, 1));
    EXPECT_EQ(fromIn.status, 0) << fromIn.err;

    ToolRun missing = RunTool({"-d", "pair", "import", "nothere.csv"});
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(Has(missing.err, "nothere.csv")) << missing.err;
}

TEST(ToolInUse, CommandsThatChangeThePairNameTheHolderAndGiveStatus3) {
    ScratchDir dir;
    MakePair(2);
    std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    int h = ISMOpen("maillst");   // held here, as the main program holds it
    ASSERT_GE(h, 0);
    const std::string want =
        "The mailing-list files are in use by another program (process " + std::to_string(getpid()) + ")";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", "-"}, {"rebuild"}}) {
        ToolRun r = RunTool(args, CsvOf(10, 1));
        EXPECT_EQ(r.status, 3) << args[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.err, want)) << args[0] << ": " << r.err;
    }
    ISMClose(h);
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
    ToolRun after = RunTool({"import", "-"}, CsvOf(10, 1));
    EXPECT_EQ(after.status, 0) << after.err;
}

// What is planted under a name, and how the message names it.
enum class Plant { Symlink, Fifo, Directory, Device };
struct PlantKind {
    Plant plant;
    const char* words;
};
constexpr PlantKind kPlants[] = {{Plant::Symlink, "a symbolic link"},
                                 {Plant::Fifo, "a FIFO"},
                                 {Plant::Directory, "a directory"},
                                 {Plant::Device, "a device"}};

// Puts `kind` at `name`; false (with the reason) where the system does not
// let this user make it.
bool PlantAt(const std::string& name, Plant kind, std::string& why) {
    fs::remove(name);
    int rc = 0;
    switch (kind) {
    case Plant::Symlink: rc = symlink("victim", name.c_str()); break;
    case Plant::Fifo: rc = mkfifo(name.c_str(), 0600); break;
    case Plant::Directory: rc = mkdir(name.c_str(), 0700); break;
    case Plant::Device: rc = mknod(name.c_str(), S_IFCHR | 0600, makedev(1, 3)); break;
    }
    if (rc != 0) why = std::strerror(errno);
    return rc == 0;
}

struct PlantCase {
    const char* file;                    // the name planted
    std::vector<std::string> commands;   // each run in turn over it
};

// A pair for `cmd`; for rebuild with an incomplete record at the end, so
// that it needs every side file it writes.
void MakePairFor(const std::string& cmd) {
    MakePair(3, {1});
    if (cmd == "rebuild") WriteFile("maillst_.DAT", ReadFile("maillst_.DAT") + "tail");
}

TEST(ToolPlantedNames, AreRefusedAndWhatTheyPointAtIsUnchanged) {
    const PlantCase cases[] = {
        {"maillst_.DAT", {"check", "dump", "export", "import", "rebuild", "index add city", "duplicates"}},
        {"maillst_.IDX", {"check", "dump", "export", "import", "rebuild", "index add city", "duplicates"}},
        {"maillst_.IDX.bak", {"import", "rebuild", "index add city"}},
        {"maillst_.IDX.new", {"import", "rebuild", "index add city"}},
        {"maillst_.DAT.partial", {"import", "rebuild", "index add city"}},
        {"maillst_.DAT.partial.new", {"import", "rebuild", "index add city"}},
        {"maillst_.IDX.dirty", {"import", "rebuild", "index add city"}},
        {"maillst_.DAT.slot", {"import", "rebuild", "index add city"}},
    };
    const std::string victimBytes = "the user's own file, not a mailing list\n";
    for (const PlantCase& c : cases) {
        for (const PlantKind& k : kPlants) {
            for (const std::string& cmd : c.commands) {
                SCOPED_TRACE(std::string(c.file) + " as " + k.words + ", " + cmd);
                ScratchDir dir;
                MakePairFor(cmd);
                WriteFile("victim", victimBytes);
                // Read before planting: a FIFO in their place would block the read.
                std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
                std::string why;
                if (!PlantAt(c.file, k.plant, why)) {
                    ADD_FAILURE() << "cannot plant " << k.words << ": " << why;
                    continue;
                }
                std::vector<std::string> args;
                std::istringstream words(cmd == "import" ? "import -" : cmd);
                for (std::string w; words >> w;) args.push_back(w);
                ToolRun r = RunTool(args, CsvOf(10, 1), 20);
                EXPECT_FALSE(r.timedOut);
                EXPECT_EQ(r.status, 2) << r.out << r.err;
                EXPECT_TRUE(Has(r.err, std::string(c.file) + " is " + k.words + ", not a regular file")) << r.err;
                EXPECT_EQ(ReadFile("victim"), victimBytes);
                if (std::string(c.file) != "maillst_.DAT") {
                    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
                }
                if (std::string(c.file) != "maillst_.IDX") {
                    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
                }
                struct stat st {};
                EXPECT_EQ(lstat(c.file, &st), 0) << "the planted name is left where it was";
            }
        }
    }
}

// The files the tool makes beside the pair are its own: new, 0600.
TEST(ToolPlantedNames, SideFilesAreMadeNewAndPrivate) {
    ScratchDir dir;
    MakePairFor("rebuild");
    mode_t old = umask(0);   // the mode must come from the tool itself
    ToolRun r = RunTool({"rebuild"});
    umask(old);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"maillst_.IDX", "maillst_.DAT.partial"}) {
        struct stat st {};
        ASSERT_EQ(lstat(name, &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

}  // namespace

// A directory the user cannot write (the pair another user's, readable to
// all; the tool run as a second user with setpriv): no marker or journal
// could be made, so every command that changes the pair refuses and says
// why, the readers work, and nothing is changed.
TEST(ToolReadOnlyDirectory, WritersRefuseAndReadersRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user (setpriv)";
    ScratchDir dir;
    MakePair(5);
    WriteFile("rows.csv", CsvOf(10, 2));
    for (const char* f : {"maillst_.DAT", "maillst_.IDX", "rows.csv"}) ASSERT_EQ(chmod(f, 0644), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    auto asOther = [&](const std::string& args, std::string& err) {
        const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=/tmp " +
                                std::string(TALLOWAY_TOOL) + " " + args + " >/dev/null 2>" +
                                (fs::path("/tmp") / ("talloway-ro-err-" + std::to_string(getpid()))).string();
        int st = std::system(cmd.c_str());
        err = ReadFile("/tmp/talloway-ro-err-" + std::to_string(getpid()));
        unlink(("/tmp/talloway-ro-err-" + std::to_string(getpid())).c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    std::string err;
    if (asOther("check", err) != 0) GTEST_SKIP() << "setpriv cannot run the tool as a second user here: " << err;
    struct Case {
        const char* args;
        const char* said;
    } writers[] = {
        {"import rows.csv", "its directory is not writable"},
        {"rebuild", "cannot change maillst_.DAT: its directory is not writable (Permission denied)"},
        {"index add city", "its directory is not writable"},
        {"duplicates --delete-later --yes", "its directory is not writable"},
    };
    for (const Case& c : writers) {
        SCOPED_TRACE(c.args);
        EXPECT_NE(asOther(c.args, err), 0);
        EXPECT_TRUE(Has(err, c.said)) << err;
        EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
        EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
    }
    for (const char* reader : {"export", "dump", "duplicates"}) EXPECT_EQ(asOther(reader, err), 0) << reader << ": " << err;
    chmod(".", 0700);
}
