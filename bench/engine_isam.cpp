// engine_isam.cpp - the workloads on our record manager.
//
// The operations are the ones the program itself uses: ISMAddRec,
// ISMReadRec, ISMUpdRec and ISMDelRec; the search is the program's own
// SearchByExample over the data-entry form with the name condition (a file
// without a user index: the full scan), and then every record it listed is
// read, as SQLite returns every column of the rows; the prefix read goes
// through a user index on the name with ISMReadKey (prefix length 2) and
// ISMReadNext until the prefix changes.  On a pair of wide records
// (--record wide) the search is the wide screen's search by example with
// the name condition (SearchWideFor), and the name index has the key the
// tool gives it.
// The read mode of the file services is the environment's: mapped reads by
// default, TALLOWAY_CACHE=pages for the page cache, TALLOWAY_CACHE=off for
// plain reads.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "app/app.h"
#include "maillist/convert.h"
#include "maillist/pair_kind.h"
#include "bench/engine.h"
#include "index/index.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "testkit/testkit.h"

namespace bench {

namespace {

constexpr const char* kBase = "bench";

[[noreturn]] void IsmFatal(const char* what, int64_t number) {
    Fatal("isam: %s %lld failed: ISMErr %d, ISMIdxErr %d, ISMSysErr %d (%s)", what,
          static_cast<long long>(number), ISMErr, ISMIdxErr, ISMSysErr, std::strerror(ISMSysErr));
}

// The end of a walk: ISMReadNext gives 3 with the index layer's "no entry".
bool AtEnd() { return ISMErr == ISMERR_INDEX && ISMIdxErr == IDXERR_NO_ENTRY; }

}  // namespace

uint64_t ReadWhole(int fd, uint64_t* sink) {
    std::vector<uint8_t> buf(1 << 20);
    uint64_t total = 0, sum = 0;
    for (;;) {
        ssize_t got = pread(fd, buf.data(), buf.size(), static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<uint64_t>(got);
        sum += buf[0];
    }
    *sink += sum;
    return total;
}

namespace {

// The wide record's counterpart of each classic field: a record of the
// workloads (upper-case ASCII, the same bytes in code page 437 and in
// UTF-8) read back from its wide form by copying each field's first bytes.
struct FieldCopy {
    int classic, wide, width;
};

std::vector<FieldCopy> NarrowPlan() {
    std::vector<FieldCopy> plan;
    for (const maillist::RecordField& f : maillist::MailFields) {
        const maillist::RecordField* w = maillist::CounterpartOf(maillist::kWideKind, f);
        if (!w || w->width < f.width) Fatal("isam: the wide record has no room for the field %s", f.name);
        plan.push_back({f.offset, w->offset, f.width});
    }
    return plan;
}

class IsamEngine : public Engine {
public:
    explicit IsamEngine(bool wide)
        : wide_(wide),
          recLen_(wide ? maillist::kWideRecLen : REC_LEN),
          nameOffset_(wide ? maillist::FindField(maillist::kWideKind, maillist::Field::Name)->offset : NAME_OFFSET),
          // The name index's key as the tool's `index add name` makes it.
          nameLen_(maillist::IndexKeyWidth(
              *maillist::FindField(wide ? maillist::kWideKind : maillist::kClassicKind, maillist::Field::Name),
              false)),
          buf_(static_cast<size_t>(recLen_)) {
        if (wide_) narrow_ = NarrowPlan();
    }
    ~IsamEngine() override { Close(); }

    // The wide form of each record of the batch, made before it is timed.
    void Prepare(const std::vector<Rec>& batch) override {
        if (!wide_) return;
        staged_.resize(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) Widen(batch[i], staged_[i]);
        stagedFrom_ = batch.data();
    }

    void Create(const std::string& dir) override {
        std::snprintf(dir_, sizeof dir_, "%s", dir.c_str());
        ISMSetDir(dir_);
        // As the program runs it: the index written behind, unless the
        // environment says otherwise.
        if (!std::getenv("TALLOWAY_WRITE_BEHIND")) ISMSetWriteBehind(true);
        ISMRemove(kBase);   // what an earlier run left, if anything
        handle_ = ISMCreate(kBase, recLen_, wide_ ? maillist::KindTag(maillist::kWideKind) : 0);
        if (handle_ < 0) IsmFatal("ISMCreate", 0);
        dataFd_ = ISMDataFd(handle_);
        slot_ = ISMIndexSlot(handle_);
        idxFd_ = IDXFileFd(slot_);
        ISMFileName(idxPath_, kBase, "IDX");
    }

    void Close() override {
        if (handle_ >= 0 && ISMClose(handle_) != 0) IsmFatal("ISMClose", handle_);
        handle_ = -1;
    }

    int64_t Add(const Rec& rec) override {
        int32_t n = -1;
        if (ISMAddRec(handle_, Stored(rec), &n) != 0) IsmFatal("ISMAddRec", n);
        return n;
    }

    // A wide record is read whole into a buffer of its own (the 1536 bytes
    // the pair stores) and given back in the classic form at Settle, out of
    // the timed batch: the read measured is the same work on both kinds,
    // one stored record copied out of the file services.
    void Read(int64_t number, Rec* out) override {
        uint8_t* into = out->data();
        if (wide_) {
            if (held_ == readBack_.size()) readBack_.emplace_back();
            into = readBack_[held_].data();
            heldFor_.resize(held_ + 1);
            heldFor_[held_++] = out;
        }
        if (ISMReadRec(handle_, into, static_cast<int32_t>(number)) != 0) IsmFatal("ISMReadRec", number);
    }

    void Settle() override {
        for (size_t i = 0; i < held_; ++i) Narrow(readBack_[i].data(), *heldFor_[i]);
        held_ = 0;
    }

    void Update(int64_t number, const Rec& rec) override {
        if (ISMUpdRec(handle_, Stored(rec), static_cast<int32_t>(number)) != 0) {
            IsmFatal("ISMUpdRec", number);
        }
    }

    void Delete(int64_t number) override {
        if (ISMDelRec(handle_, static_cast<int32_t>(number)) != 0) IsmFatal("ISMDelRec", number);
    }

    Digest Search(const std::string& prefix) override {
        if (wide_) return WideSearch(prefix);
        FormClear(MailForm);
        std::memcpy(CurRec.name, prefix.data(), prefix.size());
        CurRec.name[prefix.size()] = '*';
        return Listed(prefix, SearchByExample(handle_, MailForm, ScanRec));
    }

    uint64_t LastOrderHash() const override { return lastOrder_; }

    // One read of the whole data file front to back in 1 MiB reads, past the
    // file services: what the full search is measured against.
    uint64_t SequentialRead() override { return ReadWhole(dataFd_, &sink_); }

    // The index as it was at SaveIndex, put back over the current one;
    // then the pair is opened again, which must mend it from the data file.
    void SaveIndex() override {
        FileFlush(idxFd_);   // what the index holds back, written out
        savedIndex_ = ReadAll(idxPath_);
    }

    double ReopenWithStaleIndex() override {
        Close();
        WriteAll(idxPath_, savedIndex_);
        auto start = std::chrono::steady_clock::now();
        handle_ = ISMOpen(kBase);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (handle_ < 0) IsmFatal("ISMOpen", 0);
        dataFd_ = ISMDataFd(handle_);
        slot_ = ISMIndexSlot(handle_);
        idxFd_ = IDXFileFd(slot_);
        return seconds;
    }

    Digest AllLive() override {
        Digest d;
        Rec rec{};
        ISMClearPos(handle_, IDX_RECNO);
        int32_t r = ISMReadKey(handle_, IDX_RECNO, 0, buf_.data());
        if (r < 0) {
            if (ISMIdxErr == IDXERR_NOT_FOUND) return d;
            IsmFatal("ISMReadKey", 0);
        }
        while (r >= 0) {
            d.Add(Classic(buf_.data(), rec));
            r = ISMReadNext(handle_, IDX_RECNO, buf_.data());
        }
        if (!AtEnd()) IsmFatal("ISMReadNext", 0);
        return d;
    }

    void AddNameIndex() override {
        nameIndex_ = ISMAddIndex(handle_, nameOffset_, nameLen_, 0);
        if (nameIndex_ < 0) IsmFatal("ISMAddIndex", 0);
    }

    Digest PrefixRead(const std::string& prefix) override {
        Digest d;
        Rec rec{};
        int n = static_cast<int>(prefix.size());
        uint8_t* b = buf_.data();
        std::memcpy(b + nameOffset_, prefix.data(), prefix.size());
        ISMClearPos(handle_, nameIndex_);
        int32_t r = ISMReadKey(handle_, nameIndex_, n, b);
        if (r < 0) {
            if (ISMIdxErr == IDXERR_NOT_FOUND) return d;
            IsmFatal("ISMReadKey", nameIndex_);
        }
        while (r >= 0) {
            d.Add(Classic(b, rec));
            r = ISMReadNext(handle_, nameIndex_, b);
            if (r >= 0 && std::memcmp(b + nameOffset_, prefix.data(), prefix.size()) != 0) break;
        }
        if (r < 0 && !AtEnd()) IsmFatal("ISMReadNext", nameIndex_);
        return d;
    }

    bool CountsIo() const override { return true; }

    IoCount Io() const override {
        FileStats idx = FileStatsOf(idxFd_);
        FileStats dat = FileStatsOf(dataFd_);
        return {idx.reads, idx.writes, dat.reads, dat.writes,
                idx.sysReads + dat.sysReads, idx.sysWrites + dat.sysWrites,
                idx.cacheHits + dat.cacheHits};
    }

    int TreeDepth(const char* which) const override {
        int index = std::strcmp(which, "recno") == 0  ? IDX_RECNO
                    : std::strcmp(which, "free") == 0 ? IDX_FREE
                                                      : nameIndex_;
        if (index < 0) return 0;
        IndexDesc desc{};
        if (IDXGetDesc(slot_, index, &desc) != 0 || desc.root == 0) return 0;
        // Read straight from the file, past the file services, so that the
        // counters see only the workloads.
        int fd = open(idxPath_, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        uint8_t block[IDX_BLOCK_SIZE];
        uint32_t b = desc.root;
        int depth = 0;
        while (depth < 64 && pread(fd, block, sizeof block, off_t(b) * IDX_BLOCK_SIZE) == IDX_BLOCK_SIZE) {
            ++depth;
            if (IdxGet16(block + IDN_KIND) == IDX_KIND_LEAF) break;
            b = IdxGet32(block + IDN_FIRST_CHILD);
        }
        close(fd);
        return depth;
    }

    long FileBytes() const override { return FileSize(dataFd_) + FileSize(idxFd_); }

    std::string Facts() override {
        IdxCheckReport report{};
        int whole = IDXCheckFile(slot_, &report);
        char text[512];
        std::snprintf(text, sizeof text,
                      "\"data_bytes\": %ld, \"index_bytes\": %ld, \"recCount\": %d, \"nextRecNo\": %d,"
                      " \"index_check\": %d, \"index_nodes\": %ld, \"index_entries\": %ld,"
                      " \"index_leaks\": %ld, \"index_free_blocks\": %ld, \"cache\": \"%s\"",
                      FileSize(dataFd_), FileSize(idxFd_), IDXRecCount(slot_), IDXNextRecNo(slot_),
                      whole, report.nodes, report.entries, report.leaks, report.freeBlocks,
                      CacheText().c_str());
        return text;
    }

private:
    // The bytes to store for a record of the workloads: itself, or its wide
    // form (made by Prepare when it is one of the batch's).
    const uint8_t* Stored(const Rec& rec) {
        if (!wide_) return rec.data();
        if (stagedFrom_ && &rec >= stagedFrom_ && &rec < stagedFrom_ + staged_.size())
            return staged_[static_cast<size_t>(&rec - stagedFrom_)].data();
        staged_.resize(1);
        stagedFrom_ = nullptr;
        Widen(rec, staged_[0]);
        return staged_[0].data();
    }

    static void Widen(const Rec& rec, maillist::WideRecord& out) {
        maillist::FieldError err;
        if (!maillist::ConvertRecord(maillist::kClassicKind, rec.data(), maillist::kWideKind, out.data(),
                                     maillist::FitRule::Refuse, false, err))
            Fatal("isam: a record of the workloads does not convert to the wide kind: %s", err.message.c_str());
    }

    void Narrow(const uint8_t* wide, Rec& out) const {
        for (const FieldCopy& c : narrow_)
            std::memcpy(out.data() + c.classic, wide + c.wide, static_cast<size_t>(c.width));
    }

    // The record read into `stored`, as the workloads know it.
    const uint8_t* Classic(const uint8_t* stored, Rec& rec) const {
        if (!wide_) return stored;
        Narrow(stored, rec);
        return rec.data();
    }

    // The full search on a wide pair: the wide screen's search by example
    // (SearchWideFor, the form's query given as texts) with the name
    // condition "PREFIX*".
    Digest WideSearch(const std::string& prefix) {
        return Listed(prefix, SearchWideFor(handle_, {{maillist::FindField(maillist::kWideKind, maillist::Field::Name),
                                                       prefix + "*"}}));
    }

    // The search's current list of `found` records, each read again (as
    // SQLite returns every column of the rows) and checked: it matches, and
    // the list is in IDX_RECNO order (the numbers' bytes, least significant
    // first).
    Digest Listed(const std::string& prefix, int32_t found) {
        Digest d;
        Rec rec{};
        uint64_t order = kOrderBasis;
        uint32_t lastKey = 0;
        bool first = true;
        for (const ListNode* node = CurrentList.first; node != nullptr; node = node->next) {
            if (ISMReadRec(handle_, buf_.data(), node->recNo) != 0) IsmFatal("ISMReadRec", node->recNo);
            const uint8_t* r = Classic(buf_.data(), rec);
            if (!NameMatches(r, prefix)) Fatal("isam: search listed %d, which does not match", node->recNo);
            d.Add(r);
            order = OrderHash(order, node->recNo);
            uint32_t key = __builtin_bswap32(static_cast<uint32_t>(node->recNo));
            if (!first && key <= lastKey) Fatal("isam: search listed %d out of IDX_RECNO order", node->recNo);
            lastKey = key;
            first = false;
        }
        if (static_cast<uint64_t>(found) != d.count) Fatal("isam: search counted %d, listed %llu", found,
                                                           (unsigned long long)d.count);
        ListClear();
        lastOrder_ = order;
        return d;
    }

    static std::string CacheText() {
        int pages = FileCachePages();
        return pages == 0 ? "off" : std::to_string(pages) + " pages of " + std::to_string(FILE_PAGE_SIZE);
    }

    static std::string ReadAll(const char* path) {
        std::string out;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fatal("cannot read %s", path);
        char buf[1 << 16];
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(got));
        close(fd);
        return out;
    }

    static void WriteAll(const char* path, const std::string& bytes) {
        int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            Fatal("cannot write %s", path);
        }
        close(fd);
    }

    const bool wide_;
    const int recLen_, nameOffset_, nameLen_;
    std::vector<uint8_t> buf_;   // one stored record
    std::vector<FieldCopy> narrow_;
    std::vector<maillist::WideRecord> staged_;
    std::vector<maillist::WideRecord> readBack_;   // wide records read, until Settle
    std::vector<Rec*> heldFor_;                     // where each goes at Settle
    size_t held_ = 0;
    const Rec* stagedFrom_ = nullptr;
    std::string savedIndex_;
    uint64_t lastOrder_ = 0;
    uint64_t sink_ = 0;
    char dir_[ISM_MAX_DIR + 1] = {};
    char idxPath_[ISM_NAME_SIZE] = {};
    int handle_ = -1;
    int dataFd_ = -1;
    int idxFd_ = -1;
    int slot_ = -1;
    int nameIndex_ = -1;
};

}  // namespace

std::unique_ptr<Engine> MakeIsamEngine(bool wide) { return std::make_unique<IsamEngine>(wide); }

uint64_t SearchExisting(const std::string& dir, const std::string& prefix) {
    std::vector<char> path(dir.begin(), dir.end());
    path.push_back('\0');
    ISMSetDir(path.data());
    int h = ISMOpen("maillst");
    if (h < 0) IsmFatal("ISMOpen", 0);
    FormClear(MailForm);
    std::memcpy(CurRec.name, prefix.data(), prefix.size());
    CurRec.name[prefix.size()] = '*';
    int32_t found = SearchByExample(h, MailForm, ScanRec);
    // Every record listed read again, as SQLite returns every column.
    Rec rec{};
    for (const ListNode* node = CurrentList.first; node != nullptr; node = node->next)
        if (ISMReadRec(h, rec.data(), node->recNo) != 0) IsmFatal("ISMReadRec", node->recNo);
    ListClear();
    if (ISMClose(h) != 0) IsmFatal("ISMClose", h);
    return found < 0 ? 0 : static_cast<uint64_t>(found);
}

}  // namespace bench
