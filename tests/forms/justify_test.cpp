// Trimming and justification of field texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/forms/helpers.h"

TEST(Justify, Table) {
    using Fn = std::function<void(char*, int)>;
    const Fn left = JustifyLeft, right = JustifyRight, center = CenterText;
    const Fn trimL = [](char* s, int) { TrimLeft(s); };
    const Fn trimR = [](char* s, int) { TrimRight(s); };
    struct Case { const char* name; Fn fn; const char* in; int width; const char* out; };
    const Case cases[] = {
        {"TrimLeft", trimL, " \t ab c ", 0, "ab c "},
        {"TrimLeft", trimL, "ab", 0, "ab"},
        {"TrimLeft", trimL, "   ", 0, ""},
        {"TrimRight", trimR, " ab c  ", 0, " ab c"},
        {"TrimRight", trimR, "   ", 0, ""},
        {"TrimRight", trimR, "ab\t", 0, "ab\t"},
        {"JustifyLeft", left, "   42", 5, "42   "},
        {"JustifyLeft", left, "42", 5, "42   "},
        {"JustifyLeft", left, "  abcdefg", 5, "abcdefg"},   // longer keeps its length
        {"JustifyLeft", left, "", 3, "   "},
        {"JustifyRight", right, " ab ", 5, "   ab"},
        {"JustifyRight", right, "$12.50", 10, "    $12.50"},
        {"JustifyRight", right, "abcdefg", 5, "abcde"},
        {"JustifyRight", right, "  ", 3, "   "},
        {"CenterText", center, "ab", 5, " ab  "},
        {"CenterText", center, "  ab ", 6, "  ab  "},
        {"CenterText", center, "abc", 6, " abc  "},
        {"CenterText", center, "abcdefg", 5, "abcde"},
        {"CenterText", center, "", 4, "    "},
    };
    for (const Case& c : cases) {
        char buf[40];
        std::memset(buf, 0x5A, sizeof buf);
        std::strcpy(buf, c.in);
        c.fn(buf, c.width);
        EXPECT_STREQ(buf, c.out) << c.name << "(\"" << c.in << "\", " << c.width << ")";
        const size_t end = std::max(std::strlen(c.in), size_t(c.width)) + 1;
        for (size_t i = end; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0x5A) << c.name << " wrote past its buffer";
    }
}
