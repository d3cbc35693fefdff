// engine_sqlite.cpp - the same workloads on SQLite, for comparison.
//
// One table with a column per record field, holding the very bytes of the
// record (text fields blank-padded, the entry number as an integer), so that
// a row read back rebuilds the record exactly and GLOB compares the
// same characters as our search (GLOB, like our search, is case-sensitive).
// Each operation is its own transaction.
//   best     SQLite at its fastest per operation: write-ahead log,
//            locking_mode=EXCLUSIVE (no shared-memory index, no file locks
//            per transaction), mmap_size 1 GiB (reads from the mapping),
//            synchronous=OFF: every change reaches the operating system at
//            once and nothing is flushed to the disk.  Against our files
//            with TALLOWAY_SYNC=off.
//   full     the same with synchronous=FULL: the log is synced at every
//            commit.  Against our files with their sync per operation.
//   journal, wal, txn   the earlier settings (rollback journal / WAL per
//            operation, or a workload in one transaction; synchronous=OFF)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bench/engine.h"

namespace bench {

namespace {

constexpr const char* kColumnsList = "entry, name, addr1, addr2, city, state, zip, phone, fax, type";

class SqliteEngine : public Engine {
public:
    explicit SqliteEngine(std::string mode) : mode_(std::move(mode)) {}
    ~SqliteEngine() override { Close(); }

    void Create(const std::string& dir) override {
        path_ = dir + "/bench-" + mode_ + ".db";
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            Fatal("sqlite: cannot open %s", path_.c_str());
        }
        if (mode_ == "best" || mode_ == "full") {
            Exec("PRAGMA locking_mode=EXCLUSIVE");
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA mmap_size=1073741824");
            Exec(mode_ == "full" ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        } else {
            Exec("PRAGMA synchronous=OFF");
            if (mode_ == "wal") Exec("PRAGMA journal_mode=WAL");
        }
        Exec("CREATE TABLE mail(id INTEGER PRIMARY KEY, entry INTEGER, name TEXT, addr1 TEXT,"
             " addr2 TEXT, city TEXT, state TEXT, zip TEXT, phone TEXT, fax TEXT, type TEXT)");
        insert_ = Prepare(std::string("INSERT INTO mail(") + kColumnsList +
                          ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
        read_ = Prepare(std::string("SELECT ") + kColumnsList + " FROM mail WHERE id = ?1");
        update_ = Prepare(
            "UPDATE mail SET entry=?1, name=?2, addr1=?3, addr2=?4, city=?5, state=?6, zip=?7,"
            " phone=?8, fax=?9, type=?10 WHERE id = ?11");
        delete_ = Prepare("DELETE FROM mail WHERE id = ?1");
        glob_ = Prepare(std::string("SELECT ") + kColumnsList + ", id FROM mail WHERE name GLOB ?1");
        all_ = Prepare(std::string("SELECT ") + kColumnsList + " FROM mail");
    }

    void Close() override {
        for (sqlite3_stmt** s : {&insert_, &read_, &update_, &delete_, &glob_, &all_}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    void BeginWorkload() override {
        if (mode_ == "txn") Exec("BEGIN");
    }
    void EndWorkload() override {
        if (mode_ == "txn") Exec("COMMIT");
    }

    int64_t Add(const Rec& rec) override {
        BindRecord(insert_, rec);
        Done(insert_, "insert");
        return sqlite3_last_insert_rowid(db_);
    }

    void Read(int64_t number, Rec* out) override {
        sqlite3_bind_int64(read_, 1, number);
        if (sqlite3_step(read_) != SQLITE_ROW) Fatal("sqlite: row %lld missing", (long long)number);
        RowToRecord(read_, out);
        sqlite3_reset(read_);
    }

    void Update(int64_t number, const Rec& rec) override {
        BindRecord(update_, rec);
        sqlite3_bind_int64(update_, 11, number);
        Done(update_, "update");
        if (sqlite3_changes(db_) != 1) Fatal("sqlite: update of %lld changed nothing", (long long)number);
    }

    void Delete(int64_t number) override {
        sqlite3_bind_int64(delete_, 1, number);
        Done(delete_, "delete");
        if (sqlite3_changes(db_) != 1) Fatal("sqlite: delete of %lld changed nothing", (long long)number);
    }

    Digest Search(const std::string& prefix) override { return Glob(prefix, true); }

    uint64_t LastOrderHash() const override { return lastOrder_; }

    void AddNameIndex() override {
        Exec("CREATE INDEX mail_name ON mail(name)");
        plan_ = QueryPlan();
        if (plan_.find("mail_name") == std::string::npos) {
            Fatal("sqlite: the prefix query does not use the name index: %s", plan_.c_str());
        }
    }

    Digest PrefixRead(const std::string& prefix) override { return Glob(prefix, false); }

    Digest AllLive() override { return Rows(all_); }

    long FileBytes() const override {
        long total = 0;
        for (const char* suffix : {"", "-journal", "-wal"}) {
            struct stat st{};
            if (stat((path_ + suffix).c_str(), &st) == 0) total += static_cast<long>(st.st_size);
        }
        return total;
    }

    std::string Facts() override {
        std::string facts = "\"sqlite\": \"" + std::string(sqlite3_libversion()) + "\"";
        if (!plan_.empty()) facts += ", \"prefix_plan\": \"" + plan_ + "\"";
        return facts;
    }

private:
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            Fatal("sqlite: %s: %s", sql, err ? err : "?");
        }
    }
    void Exec(const std::string& sql) { Exec(sql.c_str()); }

    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            Fatal("sqlite: prepare %s: %s", sql.c_str(), sqlite3_errmsg(db_));
        }
        return s;
    }

    void Done(sqlite3_stmt* s, const char* what) {
        if (sqlite3_step(s) != SQLITE_DONE) Fatal("sqlite: %s: %s", what, sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

    // Parameters 1..10: the record's columns.
    static void BindRecord(sqlite3_stmt* s, const Rec& rec) {
        sqlite3_bind_int64(s, 1, LoadEntryNo(rec.data()));
        for (int c = 1; c < COLUMNS; c++) {
            const Column& col = RecColumns[static_cast<size_t>(c)];
            sqlite3_bind_text(s, c + 1, reinterpret_cast<const char*>(rec.data() + col.offset),
                              col.width, SQLITE_STATIC);
        }
    }

    static void RowToRecord(sqlite3_stmt* s, Rec* out) {
        StoreEntryNo(sqlite3_column_int64(s, 0), out->data());
        for (int c = 1; c < COLUMNS; c++) {
            const Column& col = RecColumns[static_cast<size_t>(c)];
            const unsigned char* text = sqlite3_column_text(s, c);
            int bytes = sqlite3_column_bytes(s, c);
            if (!text || bytes != col.width) Fatal("sqlite: column %s has %d bytes", col.name, bytes);
            std::memcpy(out->data() + col.offset, text, static_cast<size_t>(bytes));
        }
    }

    // Every row of a statement; with `ordered`, the ids (column 10) must
    // come in ascending order (the table's own), and their order is hashed.
    Digest Rows(sqlite3_stmt* s, bool ordered = false) {
        Digest d;
        Rec rec{};
        int rc;
        uint64_t order = kOrderBasis;
        int64_t last = 0;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            RowToRecord(s, &rec);
            d.Add(rec.data());
            if (ordered) {
                int64_t id = sqlite3_column_int64(s, 10);
                if (d.count > 1 && id <= last) Fatal("sqlite: search gave row %lld after %lld", (long long)id, (long long)last);
                last = id;
                order = OrderHash(order, id);
            }
        }
        if (ordered) lastOrder_ = order;
        if (rc != SQLITE_DONE) Fatal("sqlite: scan: %s", sqlite3_errmsg(db_));
        sqlite3_reset(s);
        return d;
    }

    Digest Glob(const std::string& prefix, bool ordered) {
        std::string pattern = prefix + "*";
        sqlite3_bind_text(glob_, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        return Rows(glob_, ordered);
    }

    // How SQLite runs the prefix query once the index exists.
    std::string QueryPlan() {
        sqlite3_stmt* s = Prepare("EXPLAIN QUERY PLAN SELECT " + std::string(kColumnsList) +
                                  " FROM mail WHERE name GLOB 'SM*'");
        std::string plan;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* detail = sqlite3_column_text(s, 3);
            if (detail) plan += reinterpret_cast<const char*>(detail);
        }
        sqlite3_finalize(s);
        // The statement prepared before the index existed is prepared again
        // by SQLite on its next step (the schema changed).
        return plan;
    }

    uint64_t lastOrder_ = 0;
    std::string mode_;
    std::string path_;
    std::string plan_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* read_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* glob_ = nullptr;
    sqlite3_stmt* all_ = nullptr;
};

}  // namespace

std::unique_ptr<Engine> MakeSqliteEngine(const std::string& mode) {
    if (mode != "journal" && mode != "wal" && mode != "txn" && mode != "best" && mode != "full") return nullptr;
    return std::make_unique<SqliteEngine>(mode);
}

}  // namespace bench
