// convert: a pair made again with records of the other kind, every record
// under its own number, its user indexes and its change log dealt with, and
// nothing changed where a record does not fit, where the pair has the kind
// asked for or is in use.  Killed at any point, the pair is the old one or
// the new one, whole, and so after a power cut at any point.
#include <sys/wait.h>

#include "isam/change_log.h"
#include "maillist/convert.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"
#include "tests/support/cp437_records.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_fixture.h"
#include "testkit/testkit.h"

namespace {

using maillist::Field;
using maillist::kClassicKind;
using maillist::kWideKind;
using maillist::kWideRecLen;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kDat = "maillst_.DAT";
constexpr const char* kIdx = "maillst_.IDX";
constexpr const char* kLog = "maillst_.LOG";

// A classic pair of Cp437Records(count): every tenth number deleted again
// (free numbers among the records), user indexes over city and zip.
void MakeClassicPair(int count) {
    int h = ISMCreate("maillst", maillist::kRecLen);
    ASSERT_GE(h, 0);
    for (const maillist::Record& r : Cp437Records(count, 37)) {
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
    }
    for (int32_t n = 3; n < count; n += 10) ASSERT_EQ(ISMDelRec(h, n), 0);
    const maillist::RecordField& city = maillist::FieldOf(Field::City);
    const maillist::RecordField& zip = maillist::FieldOf(Field::Zip);
    ASSERT_GE(ISMAddIndex(h, city.offset, city.width, 0), 0);
    ASSERT_GE(ISMAddIndex(h, zip.offset, zip.width, 0), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

// The kind the pair's files name.
const maillist::RecordKind* KindOnDisk() {
    int recLen = 0;
    uint32_t tag = 0;
    std::string why;
    if (ISMReadPairHeader("maillst", &recLen, &tag) != 0) return nullptr;
    return maillist::KindOfPair(recLen, tag, why);
}

// The user indexes of the pair: the name of the field each covers (in the
// kind the files name), "!" after a unique one.
std::vector<std::string> UserIndexes() {
    std::vector<std::string> out;
    const maillist::RecordKind* kind = KindOnDisk();
    int h = ISMOpenRead("maillst");
    EXPECT_GE(h, 0);
    if (h < 0 || !kind) return out;
    for (int i = IDX_SPARE + 1; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d{};
        if (ISMGetIndexDesc(h, i, &d) != 0 || d.keyLen == 0) continue;
        std::string name = "?";
        for (const maillist::RecordField& f : kind->fields)
            if (f.offset == d.keyOffset && f.width == d.keyLen) name = f.name;
        out.push_back(name + (d.unique ? "!" : ""));
    }
    ISMClose(h);
    return out;
}

// A wide pair of one record with the texts given by field.
void MakeWidePairOf(const std::vector<std::pair<Field, std::string>>& texts) {
    std::vector<uint8_t> r(kWideRecLen);
    maillist::BlankRecord(kWideKind, r.data());
    for (const auto& [field, text] : texts) {
        std::string why;
        ASSERT_TRUE(maillist::StoreFieldText(r.data(), *maillist::FindField(kWideKind, field), text, why)) << why;
    }
    int h = ISMCreate("maillst", kWideRecLen, maillist::KindTag(kWideKind));
    ASSERT_GE(h, 0);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

// The bytes of every file of the pair, to show that nothing changed.
std::map<std::string, std::string> PairFiles() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(fs::current_path())) out[e.path().filename().string()] = ReadFile(e.path());
    return out;
}

// The pair's size: 3,000 records, or TALLOWAY_CONVERT_RECORDS (the
// 100,000-record round trip is run by hand with it).
int RoundTripRecords() {
    const char* v = std::getenv("TALLOWAY_CONVERT_RECORDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 3000;
}

TEST(Convert, AClassicPairGoesWideAndBackToTheSameRecords) {
    ScratchDir dir;
    const int count = RoundTripRecords();
    MakeClassicPair(count);
    const std::string classic = ReadFile(kDat), classicIdx = ReadFile(kIdx);
    ASSERT_EQ(UserIndexes(), (std::vector<std::string>{"city", "zip"}));

    // Run by hand, the time of each convert is shown (never asserted).
    auto timed = [count](const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        ToolRun run = RunTool(args, "", 600);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (std::getenv("TALLOWAY_CONVERT_RECORDS")) std::printf("convert --to %s, %d slots: %.2f s\n", args[2].c_str(), count, s);
        return run;
    };
    ToolRun wide = timed({"convert", "--to", "wide"});
    ASSERT_EQ(wide.status, 0) << wide.err;
    const int live = count - (count - 3 + 9) / 10;   // every tenth from 3 deleted
    EXPECT_TRUE(Has(wide.out, "converted " + std::to_string(live) + " records to wide")) << wide.out;
    EXPECT_EQ(KindOnDisk(), &kWideKind);
    // The old pair beside it, as it was.
    EXPECT_EQ(ReadFile(std::string(kDat) + ".bak"), classic);
    EXPECT_EQ(ReadFile(std::string(kIdx) + ".bak"), classicIdx);
    // Every record under its own number, every free number still free.
    const std::string w = ReadFile(kDat);
    ASSERT_EQ(w.size(), classic.size() / maillist::kRecLen * kWideRecLen);
    for (size_t n = 0; n < classic.size() / maillist::kRecLen; ++n) {
        const auto* c = reinterpret_cast<const uint8_t*>(classic.data()) + n * maillist::kRecLen;
        const auto* x = reinterpret_cast<const uint8_t*>(w.data()) + n * kWideRecLen;
        ASSERT_EQ(maillist::IsFiller(c, maillist::kRecLen), maillist::IsFiller(x, kWideRecLen)) << n;
        if (maillist::IsFiller(c, maillist::kRecLen)) continue;
        EXPECT_EQ(maillist::LoadFieldText(x, *maillist::FindField(kWideKind, Field::Region)),
                  maillist::LoadFieldText(c, maillist::FieldOf(Field::State)))
            << n;
        EXPECT_EQ(maillist::LoadFieldText(x, *maillist::FindField(kWideKind, Field::PostalCode)),
                  maillist::LoadFieldText(c, maillist::FieldOf(Field::Zip)))
            << n;
    }
    ToolRun check = RunTool({"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(UserIndexes(), (std::vector<std::string>{"city", "postal_code"}));

    ToolRun back = timed({"convert", "--to", "classic"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(KindOnDisk(), &kClassicKind);
    EXPECT_TRUE(ReadFile(kDat) == classic) << "the records are not the original bytes";
    EXPECT_EQ(UserIndexes(), (std::vector<std::string>{"city", "zip"}));
    EXPECT_EQ(RunTool({"check"}).status, 0);
}

TEST(Convert, TheChangeLogBeforeIsKeptBesideTheOldPairAndANewOneBegins) {
    ScratchDir dir;
    ASSERT_EQ(RunTool({"import", "--create", "-"}, CsvOf(0, 5)).status, 0);
    ASSERT_TRUE(fs::exists(kLog));
    const std::string log = ReadFile(kLog);
    ASSERT_EQ(RunTool({"convert", "--to", "wide"}).status, 0);
    EXPECT_EQ(ReadFile(std::string(kLog) + ".bak"), log);
    std::vector<LogEntry> entries;
    std::string err;
    long good = 0;
    ASSERT_TRUE(ISMLogRead(kLog, [&](const LogEntry& e) { return entries.push_back(e), true; }, &good, err)) << err;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].op, 'I');
    EXPECT_EQ(entries[0].program, "talloway-tool convert");
    EXPECT_TRUE(Has(entries[0].note, "converted from classic to wide: 5 records")) << entries[0].note;

    // With the log off the old one still goes beside the old pair, and the
    // new pair's log is empty.
    ScopedEnv off("TALLOWAY_LOG", "off");
    ASSERT_EQ(RunTool({"convert", "--to", "classic"}).status, 0);
    EXPECT_NE(ReadFile(std::string(kLog) + ".bak"), log);   // the wide pair's log, with its one entry
    EXPECT_EQ(ReadFile(kLog), "");
}

TEST(Convert, ToClassicWhatDoesNotFitIsNamedAndNothingChanges) {
    const std::string longName(31, 'a');   // the classic name holds 30
    struct Case {
        const char* what;
        std::vector<std::pair<Field, std::string>> texts;
        std::vector<std::string> flags;
        bool converts;
        std::string said;   // in the refusal, or the converted name
    };
    const Case cases[] = {
        {"a letter code page 437 lacks", {{Field::Name, "\xC5\x81ukasz"}}, {}, false, "name"},
        {"... transliterated", {{Field::Name, "\xC5\x81ukasz"}}, {"--transliterate"}, true, "Lukasz"},
        {"a text too long", {{Field::Name, longName}}, {}, false, "name"},
        {"... truncated", {{Field::Name, longName}}, {"--truncate"}, true, std::string(30, 'a')},
        {"a wide-only field", {{Field::Name, "Ann"}, {Field::Email, "ann@example.com"}}, {}, false, "email"},
        {"... left out", {{Field::Name, "Ann"}, {Field::Email, "ann@example.com"}}, {"--truncate"}, true, "Ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MakeWidePairOf(c.texts);
        const auto before = PairFiles();
        std::vector<std::string> args = {"convert", "--to", "classic"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ToolRun run = RunTool(args);
        if (!c.converts) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Has(run.err, "record 0 (entry none)") && Has(run.err, c.said)) << run.err;
            EXPECT_TRUE(Has(run.err, "nothing was changed")) << run.err;
            EXPECT_EQ(PairFiles(), before);
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        auto live = LiveRecords();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(maillist::LoadFieldText(live[0].data(), maillist::FieldOf(Field::Name)), c.said);
    }
}

TEST(Convert, RefusedWhereThereIsNothingToDo) {
    ScratchDir dir;
    MakeClassicPair(20);
    const auto before = PairFiles();
    // The kind the pair has already: said, nothing touched.
    ToolRun same = RunTool({"convert", "--to", "classic"});
    EXPECT_EQ(same.status, 0);
    EXPECT_TRUE(Has(same.out, "holds classic records already; nothing was changed")) << same.out;
    EXPECT_EQ(PairFiles(), before);
    // No such kind, or none given.
    EXPECT_EQ(RunTool({"convert", "--to", "broad"}).status, 2);
    EXPECT_EQ(RunTool({"convert"}).status, 2);
    // In use by another writer.
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    const auto open = PairFiles();
    ToolRun busy = RunTool({"convert", "--to", "wide"});
    EXPECT_EQ(busy.status, 3) << busy.err;
    EXPECT_TRUE(Has(busy.err, "in use")) << busy.err;
    EXPECT_EQ(PairFiles(), open);
    ASSERT_EQ(ISMClose(h), 0);
    EXPECT_EQ(PairFiles(), before);
}

TEST(Convert, AnIndexOverAFieldTheOtherKindLacksIsRefusedByName) {
    ScratchDir dir;
    MakeWidePairOf({{Field::Name, "Ann"}});
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    const maillist::RecordField& email = *maillist::FindField(kWideKind, Field::Email);
    ASSERT_GE(ISMAddIndex(h, email.offset, email.width, 1), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const auto before = PairFiles();
    ToolRun run = RunTool({"convert", "--to", "classic"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "the index over email has no field")) << run.err;
    EXPECT_EQ(PairFiles(), before);
}

// Killed after each change it makes to the files, convert leaves the old
// pair or the new one whole: whoever comes first (a reader, check, rebuild)
// and then a writer see one of the two, with its user indexes, and check
// finds it sound; beside the new one the old one is kept whole as .bak.
TEST(Convert, KilledAtAnyPointTheOldPairOrTheNewOneWhole) {
    ScratchDir dir;
    MakeClassicPair(12);
    ASSERT_EQ(RunTool({"import", "-"}, CsvOf(100, 2)).status, 0);   // a change log to carry over
    const auto old = PairFiles();
    const std::string oldDat = old.at(kDat);
    // The new pair's records, from a run that is not cut.
    std::string newDat;
    {
        TestDir ref("convert-ref");
        for (const auto& [name, bytes] : old) WriteFile(fs::path(ref.path()) / name, bytes);
        ToolRun run = RunTool({"-d", ref.path(), "convert", "--to", "wide"});
        ASSERT_EQ(run.status, 0) << run.err;
        newDat = ReadFile(fs::path(ref.path()) / kDat);
    }
    struct KillAt : Trail {
        long at, seen = 0;
        void Count() {
            if (++seen == at) raise(SIGKILL);
        }
        void Written(int fd, uint32_t o, const void* b, int n) override { Trail::Written(fd, o, b, n), Count(); }
        void Synced(int fd) override { Trail::Synced(fd), Count(); }
        void Truncated(int fd, long s) override { Trail::Truncated(fd, s), Count(); }
        void Renamed(const char* f, const char* t) override { Trail::Renamed(f, t), Count(); }
        void Linked(const char* f, const char* t) override { Trail::Linked(f, t), Count(); }
        void Deleted(const char* p) override { Trail::Deleted(p), Count(); }
        void DirSynced(const char* p) override { Trail::DirSynced(p), Count(); }
    };
    for (const char* sync : {"on", "off"}) {
        ScopedEnv mode("TALLOWAY_SYNC", sync);
        long total = -1, sawOld = 0, sawNew = 0;
        for (long at = 1; total < 0 || at <= total; ++at) {
            SCOPED_TRACE(std::string("sync ") + sync + ", killed after event " + std::to_string(at));
            for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
            for (const auto& [name, bytes] : old) WriteFile(name, bytes);
            pid_t pid = fork();
            if (pid == 0) {
                ISMSetSync(std::string(sync) == "on");
                KillAt killer;
                killer.at = at;
                FileSetObserver(&killer);
                ToolRun run = RunArgsHere({"convert", "--to", "wide"});
                FileSetObserver(nullptr);
                _exit(run.status == 0 ? 100 : 101);   // not killed: every event was passed
            }
            int ws = 0;
            ASSERT_EQ(waitpid(pid, &ws, 0), pid);
            if (WIFEXITED(ws)) {
                ASSERT_EQ(WEXITSTATUS(ws), 100) << "convert failed without being killed";
                total = at - 1;
            } else {
                ASSERT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL);
            }
            // The first to come: a reader, check or rebuild (which read and
            // mend the files themselves); then the normal open.
            if (at % 3 == 0) {
                int r = ISMOpenRead("maillst");
                ASSERT_GE(r, 0) << "ISMErr " << ISMErr;
                ISMClose(r);
            } else {
                ToolRun first = RunArgsHere({at % 3 == 1 ? "check" : "rebuild"});
                EXPECT_EQ(first.status, 0) << first.out << first.err;
            }
            int h = ISMOpen("maillst");
            ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
            ISMClose(h);
            const maillist::RecordKind* kind = KindOnDisk();
            const std::string dat = ReadFile(kDat);
            if (kind == &kClassicKind) {
                ++sawOld;
                EXPECT_TRUE(dat == oldDat) << "the old kind with other records";
            } else {
                ++sawNew;
                ASSERT_EQ(kind, &kWideKind);
                EXPECT_TRUE(dat == newDat) << "the new kind with other records";
                // The old pair beside it (a rebuild keeps the index it
                // replaces as the .bak).
                EXPECT_TRUE(ReadFile(std::string(kDat) + ".bak") == oldDat);
                if (at % 3 != 2) {
                    EXPECT_TRUE(ReadFile(std::string(kIdx) + ".bak") == old.at(kIdx));
                }
            }
            ToolRun check = RunArgsHere({"check"});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            const std::vector<std::string> indexes = UserIndexes();
            EXPECT_EQ(indexes, kind == &kClassicKind ? (std::vector<std::string>{"city", "zip"})
                                                     : (std::vector<std::string>{"city", "postal_code"}));
            if (HasFatalFailure()) return;
        }
        // Both ends were met: the cuts reached past the commit point.
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 0);
    }
}


// A power cut at every change convert makes to the files, its private
// directory's included, losing all, some or none of what had not reached
// the disk: whoever opens the pair first (a reader, check, rebuild) and
// then a writer find the old pair or the new one whole, with the records
// and user indexes of its kind, check finds it sound, and where the new
// one is in place the old pair and its log stand beside it as .bak.
TEST(Convert, APowerCutAtAnyStepLeavesTheOldPairOrTheNewOneWhole) {
    const bool syncWas = ISMSyncOn();
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync on" : "sync off");
        ISMSetSync(sync);
        ScratchDir dir;
        MakeClassicPair(12);
        ASSERT_EQ(RunTool({"import", "-"}, CsvOf(100, 2)).status, 0);   // a change log to carry over
        const auto old = PairFiles();
        ASSERT_TRUE(old.count(kLog));
        FileRecordStart(dir.path().c_str());
        struct Stop {
            ~Stop() { FileRecordStop(); }
        } stop;
        ToolRun run = RunArgsHere({"convert", "--to", "wide"});
        ASSERT_EQ(run.status, 0) << run.err;
        const long events = FileRecordMark();
        const std::string newDat = ReadFile(kDat);
        ASSERT_EQ(KindOnDisk(), &kWideKind);

        long sawOld = 0, sawNew = 0, tried = 0;
        for (long e = 0; e <= events; ++e) {
#ifdef TOOLS_TEST_SMALL
            // Under the sanitizers one drawn cut an event keeps the run short.
            const std::vector<PowerCut> cuts = {PowerCut{PowerCut::KeepSome, static_cast<uint64_t>(e)}};
#else
            const std::vector<PowerCut> cuts = {PowerCut{PowerCut::LoseAll, 0}, PowerCut{PowerCut::KeepAll, 0},
                                                PowerCut{PowerCut::KeepSome, static_cast<uint64_t>(e)}};
#endif
            for (const PowerCut& cut : cuts) {
                TestDir image("talloway-convert-cut", TestDir::Enter);
                std::string what;
                ASSERT_EQ(FileRecordCut(e, cut, image.path().c_str(), &what), 0);
                SCOPED_TRACE("cut after event " + std::to_string(e) + " of " + std::to_string(events) + " (" +
                             FileRecordDescribe(e - 1) + "): " + what);
                const int first = static_cast<int>(tried++ % 3);
                if (first == 0) {
                    int r = ISMOpenRead("maillst");
                    ASSERT_GE(r, 0) << "ISMErr " << ISMErr;
                    ISMClose(r);
                } else {
                    ToolRun opener = RunArgsHere({first == 1 ? "check" : "rebuild"});
                    EXPECT_EQ(opener.status, 0) << opener.out << opener.err;
                }
                int h = ISMOpen("maillst");
                ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
                ASSERT_EQ(ISMClose(h), 0);
                EXPECT_FALSE(fs::exists(ISMReplaceDirName("maillst"))) << "the replace was not finished";

                const maillist::RecordKind* kind = KindOnDisk();
                const std::string dat = ReadFile(kDat);
                if (kind == &kClassicKind) {
                    ++sawOld;
                    EXPECT_TRUE(dat == old.at(kDat)) << "the old kind with other records";
                    EXPECT_FALSE(fs::exists(std::string(kDat) + ".bak")) << "a .bak beside the old pair";
                    EXPECT_EQ(ReadFile(kLog), old.at(kLog));
                } else {
                    ++sawNew;
                    ASSERT_EQ(kind, &kWideKind);
                    EXPECT_TRUE(dat == newDat) << "the new kind with other records";
                    EXPECT_TRUE(ReadFile(std::string(kDat) + ".bak") == old.at(kDat));
                    if (first != 2) {   // rebuild keeps the index it replaced as the .bak
                        EXPECT_TRUE(ReadFile(std::string(kIdx) + ".bak") == old.at(kIdx));
                    }
                    EXPECT_TRUE(ReadFile(std::string(kLog) + ".bak") == old.at(kLog));
                }
                ToolRun check = RunArgsHere({"check"});
                EXPECT_EQ(check.status, 0) << check.out << check.err;
                EXPECT_EQ(UserIndexes(), kind == &kClassicKind ? (std::vector<std::string>{"city", "zip"})
                                                               : (std::vector<std::string>{"city", "postal_code"}));
                if (HasFatalFailure()) return;
            }
        }
        // Both ends were met: the cuts reached past the commit point.
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 0);
        if (std::getenv("TALLOWAY_CONVERT_CUTS"))
            std::printf("%ld events, %ld cuts: %ld old, %ld new\n", events, tried, sawOld, sawNew);
    }
    ISMSetSync(syncWas);
}

}  // namespace
