// text_input.h - the bytes of an input file as its readers take them:
// UTF-16 (told by its byte-order mark, or asked for by name) converted to
// UTF-8 as it is read, any other input as it stands.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace maillist {

// What the input's encoding was asked to be, besides what its first bytes
// say: Le/Be when named ("utf-16le", "utf-16be"), Any for "utf-16".
enum class Utf16Asked { No, Any, Le, Be };

// "utf-16", "utf16", "utf-16le", "utf-16be" (any case); false otherwise.
bool ParseUtf16Name(const std::string& name, Utf16Asked& asked);

struct TextInputState;

// The input as its readers see it.  A byte-order mark decides: FF FE is
// UTF-16 little-endian, FE FF big-endian, whatever was asked, and the text
// comes out as UTF-8 without it; EF BB BF (UTF-8's) is read past.  With
// no mark, `asked` decides (Any meaning little-endian, as Windows writes
// it).  Conversion is streaming (glibc iconv, a chunk at a time), so a
// file of any length takes little memory.
//
// Malformed UTF-16 (an odd number of bytes, a surrogate without its other
// half) ends the text where it starts, and `bad()` then says so with the
// line it is on, counted over the file's own lines.
class TextInput {
public:
    TextInput();
    ~TextInput();
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;

    // `raw` stays the caller's; false (errno set) when it cannot be read or
    // the conversion cannot be opened.
    bool Open(std::FILE* raw, Utf16Asked asked);
    std::FILE* file() const { return file_; }
    bool utf16() const;
    // True when the input began with UTF-8's byte-order mark: it is UTF-8,
    // whatever an 8-bit --encoding says.
    bool utf8Marked() const;
    // True once malformed UTF-16 was met; `line` and `why` describe it.
    bool bad(long& line, std::string& why) const;

private:
    std::FILE* file_ = nullptr;
    bool own_ = false;
    std::unique_ptr<TextInputState> state_;
};

}  // namespace maillist
