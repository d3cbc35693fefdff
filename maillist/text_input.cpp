// text_input.cpp - UTF-16 input turned into UTF-8 while it is read (a
// stdio stream of its own, so both readers take it as any other file).
#include "maillist/text_input.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace maillist {

namespace {

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Hex4(unsigned u) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", u & 0xFFFFu);
    return b;
}

}  // namespace

bool ParseUtf16Name(const std::string& name, Utf16Asked& asked) {
    const std::string n = Lower(name);
    if (n == "utf-16" || n == "utf16") asked = Utf16Asked::Any;
    else if (n == "utf-16le" || n == "utf16le") asked = Utf16Asked::Le;
    else if (n == "utf-16be" || n == "utf16be") asked = Utf16Asked::Be;
    else return false;
    return true;
}

struct TextInputState {
    std::FILE* raw = nullptr;
    bool utf16 = false, bigEndian = false, utf8Mark = false;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    // Bytes read ahead of the readers: the first bytes looked at, then the
    // raw chunks still to convert.
    std::vector<char> in;
    size_t start = 0;
    bool rawEnd = false;
    long lines = 0;   // line ends handed out so far
    bool bad = false;
    long badLine = 0;
    std::string badWhy;

    ~TextInputState() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }

    unsigned UnitAt(size_t i) const {
        auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
        return bigEndian ? (b(i) << 8 | b(i + 1)) : (b(i + 1) << 8 | b(i));
    }

    void Refuse(std::string why) {
        bad = true;
        badLine = lines + 1;
        badWhy = "invalid UTF-16 (" + std::move(why) + ")";
    }

    // What is left at `start` that iconv would not take: a surrogate
    // without its other half, or (at the end) a character cut short.
    void RefuseAtStart(bool atEnd) {
        const size_t left = in.size() - start;
        if (left >= 2) {
            unsigned u = UnitAt(start);
            if (u >= 0xD800 && u <= 0xDFFF && (!atEnd || left == 2 || u >= 0xDC00))
                return Refuse("a lone surrogate " + Hex4(u));
            if (!atEnd) return Refuse("the character " + Hex4(u));
        }
        Refuse("the file ends in the middle of a character: its length is an odd number of bytes");
    }

    ssize_t Pass(char* buf, size_t size) {
        if (start < in.size()) {
            size_t n = std::min(size, in.size() - start);
            std::memcpy(buf, in.data() + start, n);
            start += n;
            return static_cast<ssize_t>(n);
        }
        size_t n = std::fread(buf, 1, size, raw);
        if (n == 0 && std::ferror(raw)) return -1;
        return static_cast<ssize_t>(n);
    }

    // Reads the next raw chunk after what is still unconverted; false at
    // the end of the input (or on an error, errno set).
    bool Refill() {
        constexpr size_t kChunk = 64 * 1024;
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
        const size_t old = in.size();
        in.resize(old + kChunk);
        size_t n = std::fread(in.data() + old, 1, kChunk, raw);
        in.resize(old + n);
        if (n == 0) rawEnd = true;
        return n > 0;
    }

    ssize_t Convert(char* buf, size_t size) {
        if (bad) {
            errno = EILSEQ;
            return -1;
        }
        for (;;) {
            if (start < in.size()) {
                char* from = in.data() + start;
                size_t fromLeft = in.size() - start;
                char* to = buf;
                size_t toLeft = size;
                size_t r = iconv(cd, &from, &fromLeft, &to, &toLeft);
                const int e = errno;
                start = static_cast<size_t>(from - in.data());
                const size_t made = static_cast<size_t>(to - buf);
                lines += std::count(buf, to, '\n');
                if (r == static_cast<size_t>(-1) && e == EILSEQ) RefuseAtStart(false);
                if (made > 0) return static_cast<ssize_t>(made);
                if (bad) {
                    errno = EILSEQ;
                    return -1;
                }
                if (r == static_cast<size_t>(-1) && e == E2BIG) {
                    errno = EINVAL;   // a buffer too small for one character
                    return -1;
                }
                // Everything converted, or a character cut by the chunk's
                // end: read on.
            }
            if (rawEnd || !Refill()) {
                if (std::ferror(raw)) return -1;
                if (start < in.size()) {
                    RefuseAtStart(true);
                    errno = EILSEQ;
                    return -1;
                }
                return 0;
            }
        }
    }
};

namespace {

ssize_t ReadCookie(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<TextInputState*>(cookie);
    return s->utf16 ? s->Convert(buf, size) : s->Pass(buf, size);
}

}  // namespace

TextInput::TextInput() : state_(std::make_unique<TextInputState>()) {}

TextInput::~TextInput() {
    if (own_ && file_) std::fclose(file_);
}

bool TextInput::utf16() const { return state_->utf16; }
bool TextInput::utf8Marked() const { return state_->utf8Mark; }

bool TextInput::bad(long& line, std::string& why) const {
    if (!state_->bad) return false;
    line = state_->badLine;
    why = state_->badWhy;
    return true;
}

bool TextInput::Open(std::FILE* raw, Utf16Asked asked) {
    TextInputState& s = *state_;
    s.raw = raw;
    // Up to three first bytes, to see a byte-order mark.
    std::vector<char>& head = s.in;
    auto next = [&] {
        int c = std::getc(raw);
        if (c != EOF) head.push_back(static_cast<char>(c));
        return c;
    };
    int c1 = next();
    if (c1 == EOF && std::ferror(raw)) return false;
    bool utf8Mark = false;
    if (c1 == 0xFF || c1 == 0xFE) {
        int c2 = next();
        if ((c1 == 0xFF && c2 == 0xFE) || (c1 == 0xFE && c2 == 0xFF)) {
            s.utf16 = true;
            s.bigEndian = c1 == 0xFE;
            head.clear();
        }
    } else if (c1 == 0xEF) {
        if (next() == 0xBB && next() == 0xBF) {
            utf8Mark = s.utf8Mark = true;
            head.clear();
        }
    }
    if (!s.utf16 && !utf8Mark && asked != Utf16Asked::No) {
        s.utf16 = true;
        s.bigEndian = asked == Utf16Asked::Be;
    }
    if (std::ferror(raw)) return false;
    if (!s.utf16 && head.size() <= 1) {
        // As it stands: the stream itself, its first byte given back.
        if (!head.empty()) std::ungetc(static_cast<unsigned char>(head[0]), raw);
        head.clear();
        file_ = raw;
        return true;
    }
    if (s.utf16) {
        s.cd = iconv_open("UTF-8", s.bigEndian ? "UTF-16BE" : "UTF-16LE");
        if (s.cd == reinterpret_cast<iconv_t>(-1)) return false;
    }
    cookie_io_functions_t io{};
    io.read = ReadCookie;
    file_ = fopencookie(&s, "r", io);
    if (!file_) return false;
    own_ = true;
    return true;
}

}  // namespace maillist
