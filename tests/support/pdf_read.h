// pdf_read.h - a rendered PDF read back with poppler's tools: its page
// count and size (pdfinfo) and every word with its box (pdftotext -bbox),
// for tests that check where text landed on the page.  Lengths in points,
// y from the top of the page, as the PDF writer uses them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

struct PdfWord {
    int page;   // from 0
    double x0, y0, x1, y1;
    std::string text;
};

struct PdfRead {
    int pages = 0;
    double width = 0, height = 0;   // of the first page
    std::vector<PdfWord> words;
    bool ok = false;
};

struct PdfRect {
    double x, y, w, h;
    // The word's box lies inside this rectangle shrunk by `inset` on every
    // side (a small allowance for the figures' rounding).
    bool Holds(const PdfWord& word, double inset) const {
        const double slack = 0.05;
        return word.x0 >= x + inset - slack && word.y0 >= y + inset - slack && word.x1 <= x + w - inset + slack &&
               word.y1 <= y + h - inset + slack;
    }
};

inline std::string RunForOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string XmlText(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::string(from).size(), to);
    }
    return s;
}

inline PdfRead ReadPdf(const std::string& path) {
    PdfRead r;
    const std::string info = RunForOutput("pdfinfo '" + path + "' 2>&1");
    std::smatch m;
    if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) r.pages = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))) {
        r.width = std::stod(m[1]);
        r.height = std::stod(m[2]);
    }
    const std::string xml = RunForOutput("pdftotext -bbox '" + path + "' - 2>/dev/null");
    const std::regex tag("<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    int page = -1;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::smatch& w = *it;
        if (w[0].str() == "<page ") {
            page++;
            continue;
        }
        r.words.push_back({page, std::stod(w[1]), std::stod(w[2]), std::stod(w[3]), std::stod(w[4]), XmlText(w[5])});
    }
    r.ok = r.pages > 0 && page + 1 == r.pages;
    return r;
}

// The words of one page that lie (by their centre) inside the rectangle,
// in reading order: line by line from the top, each line from the left.
inline std::vector<PdfWord> WordsIn(const PdfRead& pdf, int page, const PdfRect& rect) {
    std::vector<PdfWord> out;
    for (const PdfWord& w : pdf.words) {
        const double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
        if (w.page == page && cx >= rect.x && cx <= rect.x + rect.w && cy >= rect.y && cy <= rect.y + rect.h)
            out.push_back(w);
    }
    std::stable_sort(out.begin(), out.end(), [](const PdfWord& a, const PdfWord& b) {
        const double lineTolerance = 1.0;   // words of one line share their top within this
        if (std::abs(a.y0 - b.y0) > lineTolerance) return a.y0 < b.y0;
        return a.x0 < b.x0;
    });
    return out;
}

inline std::string Joined(const std::vector<PdfWord>& words) {
    std::string s;
    for (const PdfWord& w : words) s += (s.empty() ? "" : " ") + w.text;
    return s;
}
