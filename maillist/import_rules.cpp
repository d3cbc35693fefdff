// import_rules.cpp - phone numbers written to fit.
#include "maillist/import_rules.h"

namespace maillist {

namespace {

// The separators people write inside a number.
bool Separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '(' || c == ')'; }

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

PhoneFit FitPhone(std::string_view number, int width, std::string& out) {
    out.assign(number);
    if (static_cast<int>(number.size()) <= width) return PhoneFit::AsWritten;
    std::string digits, compact;
    bool onlyDigits = true, plus = false;
    for (size_t i = 0; i < number.size(); ++i) {
        char c = number[i];
        if (Separator(c)) continue;
        compact += c;
        if (Digit(c)) digits += c;
        else if (c == '+' && compact.size() == 1) plus = true;
        else onlyDigits = false;
    }
    // North American: +1 and ten digits, 1 and ten digits, or ten digits,
    // the area code and the exchange each starting with 2..9.
    if (onlyDigits) {
        std::string ten;
        if (digits.size() == 11 && digits[0] == '1') ten = digits.substr(1);
        else if (digits.size() == 10 && !plus) ten = digits;
        if (ten.size() == 10 && ten[0] >= '2' && ten[3] >= '2' && width >= 12) {
            out = ten.substr(0, 3) + "-" + ten.substr(3, 3) + "-" + ten.substr(6);
            return PhoneFit::NorthAmerican;
        }
    }
    out = compact;
    return static_cast<int>(compact.size()) <= width ? PhoneFit::Compact : PhoneFit::TooLong;
}

}  // namespace maillist
