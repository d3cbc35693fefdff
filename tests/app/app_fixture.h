// Shared helpers of the app tests: a temporary working directory, records
// built from plain strings, file contents, and a keyboard end handler that
// throws so that a script that runs out of keys ends the test instead of
// the program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "app/app.h"
#include "platform/platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_dir.h"
#include "maillist/record.h"

// chdir into a fresh temporary directory for the life of the object; the
// directory and what the test left in it are removed afterwards.
struct TempWorkDir : TestDir {
    TempWorkDir() : TestDir("talloway-app", TestDir::Enter) {}
};

struct OutOfKeys : std::runtime_error {
    OutOfKeys() : std::runtime_error("the key script ran out") {}
};

inline void ThrowOutOfKeys() { throw OutOfKeys(); }

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Stored text: the characters blank-padded to the field's size.
template <size_t N>
void PutText(char (&field)[N], const char* text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

struct RecText {
    const char* entry;   // "" for the empty entry number, else decimal
    const char* name;
    const char* addr1;
    const char* addr2;
    const char* city;
    const char* state;
    const char* zip;
    const char* phone = "";
    const char* fax = "";
    const char* type = "";
};

inline NameAddrRec MakeRec(const RecText& t) {
    NameAddrRec r;
    if (t.entry[0] == '\0') {
        StoreLong(EMPTY_LONG, r.entryNo);
    } else {
        StoreLong(static_cast<int32_t>(std::atol(t.entry)), r.entryNo);
    }
    PutText(r.name, t.name);
    PutText(r.addr1, t.addr1);
    PutText(r.addr2, t.addr2);
    PutText(r.city, t.city);
    PutText(r.state, t.state);
    PutText(r.zip, t.zip);
    PutText(r.phone, t.phone);
    PutText(r.fax, t.fax);
    PutText(r.type, t.type);
    return r;
}

inline std::string Bytes(const NameAddrRec& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Limits the size of any file the process writes, so that the printer file
// fills up at a chosen byte: the write past it fails (EFBIG) and raises the
// printer's critical error.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};
