// Proves results with the real PHP interpreter: every result, evaluated as the
// right-hand side of an assignment, must give back the page's text. Pages are
// generated from a seed; all of them go into one script for one `php` run.
//
// VELMARO_PHP_SEED and VELMARO_PHP_CASES replay a reported failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "converter.h"
#include "messages.h"
#include "page_text.h"
#include "test_support.h"
#include "walker_fixtures.h"

namespace {

// Pages rich in the bytes that steer the conversion.
std::string generate_page(uint64_t seed) {
    // The same seed gives the same page with any standard library: the engine's numbers are fixed
    // by the C++ standard, and `below` takes a plain remainder, where a standard distribution
    // might differ from one library to another. A changed, added or reordered draw gives every
    // seed another page.
    std::mt19937_64 random(seed);
    auto below = [&](uint64_t n) { return static_cast<size_t>(random() % n); };
    size_t length;
    // One page in ten may reach 10240 bytes, the longest page that loads; two in ten stay within
    // 3000 and the rest within 200. No page is empty.
    switch (below(10)) {
        case 0: length = 1 + below(10240); break;
        case 1: case 2: length = 1 + below(3000); break;
        default: length = 1 + below(200); break;
    }
    // A CR drawn from here mostly stands alone, which `page_text` reads as a line end too; a lone
    // LF stays an ordinary byte of its line.
    static const std::string steering = "'\"\\$\r\n \t";
    std::string page;
    page.reserve(length);
    while (page.size() < length) {
        switch (below(8)) {
            case 0: case 1: case 2: page += steering[below(steering.size())]; break;
            case 3: page += "\r\n"; break;
            case 4: page += static_cast<char>(0x80 + below(0x80)); break;
            case 5: page += static_cast<char>(below(4) == 0 ? 0 : below(0x20)); break;
            // The 12 must stay the number of characters in this literal.
            default: page += "ab{}<>x=/.;?"[below(12)]; break;
        }
    }
    // A CR LF pair can overshoot by one byte: at 4 bytes of a wanted 5 it makes 6, and the cut
    // leaves a page that ends in a lone CR.
    page.resize(length);
    return page;
}

// Carries the expected text into the script: its digits need no quoting in PHP and hold no line
// break, whatever the bytes. A short last group is padded: "M" (0x4D) gives n = 0x4D0000, digits
// 19 and 16, so "TQ==".
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    // Taken as unsigned, or a byte from 0x80 up could be widened with its sign and print as more
    // than two digits.
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

struct Case {
    std::string label;  // how to replay it
    std::string page;
    std::string result;
    std::string expected;
};

// A PHP script that evaluates every result and names the cases that differ.
class Php_script {
public:
    // The result must bring its own semicolon, as none is added here. The strict `!==` also
    // catches a value of another type.
    void add(const Case& c) {
        const size_t index = cases_.size();
        cases_.push_back(c);
        first_line_[line_] = index;
        append("$v = " + c.result + "\n");
        append("if ($v !== base64_decode('" + base64(c.expected) + "')) echo \"mismatch " +
               std::to_string(index) + "\\n\";\n");
    }
    // The closing line is printed only when PHP gets to the end of the script, so a run that stops
    // early cannot pass for a success.
    std::string text() const { return "<?php\n" + body_ + "echo \"checked " + std::to_string(cases_.size()) + "\\n\";\n"; }
    size_t size() const { return cases_.size(); }
    const Case& at(size_t index) const { return cases_.at(index); }

    // The case a script line belongs to.
    const Case* case_at_line(size_t line) const {
        auto it = first_line_.upper_bound(line);
        if (it == first_line_.begin()) return nullptr;
        return &cases_[std::prev(it)->second];
    }

private:
    // Body text must all go through here, or `line_` falls behind and PHP's errors are laid to the
    // wrong case.
    void append(const std::string& text) {
        body_ += text;
        for (char c : text)
            if (c == '\n') ++line_;
    }
    std::vector<Case> cases_;
    std::string body_;
    size_t line_ = 2;  // script lines are counted from 1, after "<?php"
    std::map<size_t, size_t> first_line_;
};

struct Php_run {
    int status;
    std::string out;
};

Php_run run_php(const velmaro_test::Temp_dir& dir, const std::vector<std::string>& arguments) {
    // `-n` keeps PHP from reading a php.ini, so the machine's own settings do not change the
    // verdict.
    std::vector<std::string> command = {"php", "-n"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const velmaro_test::Run_result run = velmaro_test::run_program(command, dir.path());
    return {run.status, run.out + run.err};
}

// Runs the script and reports every case PHP disagrees with.
void check_with_php(const Php_script& script) {
    velmaro_test::Temp_dir dir;
    dir.write("cases.php", script.text());
    const Php_run run = run_php(dir, {"-d", "memory_limit=-1", "cases.php"});
    ASSERT_NE(run.status, 127) << "php is not installed; the README's test command installs php-cli";
    const std::string verdict = "checked " + std::to_string(script.size()) + "\n";
    // Both streams are in `out`, so even a warning beside the right verdict counts as a failure.
    if (run.status == 0 && run.out == verdict) return;

    std::istringstream lines(run.out);
    std::string line;
    int reported = 0;
    while (std::getline(lines, line) && reported < 5) {
        const Case* c = nullptr;
        // A wrong value names its case by index; an error of PHP's own names only a script line,
        // which is traced back to the case. Both markers are 9 characters long, and `stoul` stops
        // at the first character that is no digit.
        if (line.rfind("mismatch ", 0) == 0) {
            c = &script.at(std::stoul(line.substr(9)));
        } else if (auto at = line.find(" on line "); at != std::string::npos) {
            c = script.case_at_line(std::stoul(line.substr(at + 9)));
        }
        if (!c) continue;
        ++reported;
        ADD_FAILURE() << c->label << "\n  page (hex):     " << hex(c->page) << "\n  result (hex):   " << hex(c->result)
                      << "\n  expected (hex): " << hex(c->expected);
    }
    // Reached even when no line named a case, so an outcome nobody foresaw still fails and shows
    // its output.
    FAIL() << "php did not accept every case (status " << run.status << "):\n" << run.out.substr(0, 2000);
}

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value && *value ? value : fallback;
}

TEST(PhpRoundTrip, GeneratedPagesReadBackAsTheirText) {
    const uint64_t first_seed = std::stoull(env_or("VELMARO_PHP_SEED", "20261216"));
    const uint64_t count = std::stoull(env_or("VELMARO_PHP_CASES", "3000"));

    static velmaro::Page page;
    static velmaro::Result result;
    Php_script script;
    uint64_t refused = 0;
    for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) {
        const std::string bytes = generate_page(seed);
        ASSERT_TRUE(velmaro::make_page(page, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        const velmaro::Conversion outcome = velmaro::convert(page, result);
        const std::string expected = velmaro_test::page_text(bytes);
        // Seeds are consecutive, so this one with a count of 1 makes exactly this page again.
        const std::string label = "VELMARO_PHP_SEED=" + std::to_string(seed) + " VELMARO_PHP_CASES=1";
        if (outcome == velmaro::Conversion::no_data) {
            // Checked both ways: a page refused here must have no text, and below a converted one
            // must have some.
            EXPECT_EQ(expected, "") << label << ": refused as holding no data";
            continue;
        }
        if (outcome == velmaro::Conversion::buffer_too_small) {
            ++refused;
            continue;
        }
        EXPECT_NE(expected, "") << label << ": a page without data was converted";
        // `S_OUT` is the index of the last byte, not the length.
        const std::string text(reinterpret_cast<const char*>(result.A_OUT), result.S_OUT + 1);
        EXPECT_LE(text.size(), velmaro::RESULT_LIMIT) << label;
        script.add({label, bytes, text, expected});
    }
    // The generator must keep most pages within the result buffer, or the
    // check proves little.
    if (count >= 1000) {
        EXPECT_GE(script.size(), 2000u) << refused << " pages overflowed the result buffer";
    }
    check_with_php(script);
    std::printf("php checked %zu generated pages; %llu more overflowed the result buffer\n", script.size(),
                static_cast<unsigned long long>(refused));
}

// The same proof for the built program (VELMARO_PROGRAM), the release binaries
// included, arm64's under qemu (VELMARO_LAUNCHER): it converts the generated
// pages on disk and PHP reads the result files back. A process a page, so a
// tenth of the pages above.
// One of the program's texts (src/messages.h), as it prints it.
std::string text_of(const velmaro::Short_string& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}

TEST(PhpRoundTrip, ProgramResultsReadBack) {
    const std::string program = env_or("VELMARO_PROGRAM", "");
    // Without a program the test fails; it is not skipped.
    ASSERT_FALSE(program.empty()) << "VELMARO_PROGRAM is not set";
    std::vector<std::string> command = {program, "p.htm"};
    if (const std::string launcher = env_or("VELMARO_LAUNCHER", ""); !launcher.empty())
        command.insert(command.begin(), launcher);
    const uint64_t first_seed = std::stoull(env_or("VELMARO_PHP_SEED", "20261216"));
    // 3000 cases give 301 pages; the 1 added keeps a replay with a count of 1 from running none.
    const uint64_t count = std::stoull(env_or("VELMARO_PHP_CASES", "3000")) / 10 + 1;

    const std::string no_data = "\r\n" + text_of(velmaro::PAGE_HOLDS_NO_DATA) + "\r\n";
    const std::string too_small = "\r\n" + text_of(velmaro::BUFFER_TOO_SMALL) + "\r\n";
    // All pages share this folder, so later runs meet the result of an earlier one. If a run
    // reported success and wrote nothing, that old result would be checked against the new page's
    // text.
    velmaro_test::Temp_dir dir;
    Php_script script;
    uint64_t refused = 0;
    for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) {
        const std::string bytes = generate_page(seed);
        const std::string expected = velmaro_test::page_text(bytes);
        const std::string label = "VELMARO_PHP_SEED=" + std::to_string(seed) + " VELMARO_PHP_CASES=1";
        dir.write("p.htm", bytes);
        const velmaro_test::Run_result run = velmaro_test::run_program(command, dir.path());
        // Both refusals end with status 1; only the message tells them apart, and it must be the
        // whole output.
        if (run.status == 1 && run.out == no_data) {
            EXPECT_EQ(expected, "") << label << ": refused as holding no data";
        } else if (run.status == 1 && run.out == too_small) {
            ++refused;
        } else if (run.status == 0) {
            script.add({label, bytes, dir.read("p.htm.php"), expected});
        } else {
            ADD_FAILURE() << label << ": status " << run.status << ", output " << hex(run.out);
        }
    }
    EXPECT_GT(script.size(), refused) << "most pages must convert, or the check proves little";
    check_with_php(script);
    std::printf("php checked %zu results of %s; %llu more pages overflowed the result buffer\n", script.size(),
                program.c_str(), static_cast<unsigned long long>(refused));
}

TEST(PhpRoundTrip, FixturesPassLintAndReadBack) {
    Php_script script;
    // The results come from the fixture tables and not from the converter, so this proves the
    // tables themselves.
    for (const auto& rows : {velmaro_test::line_rows(), velmaro_test::quote_rows()})
        for (const velmaro_test::Row& row : rows)
            script.add({std::string("fixture ") + row.name, row.page, row.result, velmaro_test::page_text(row.page)});

    velmaro_test::Temp_dir dir;
    dir.write("fixtures.php", script.text());
    const Php_run lint = run_php(dir, {"-l", "fixtures.php"});
    // Not an ASSERT: after a failed lint the script is still run, and the error's line then names
    // the fixture.
    EXPECT_EQ(lint.status, 0) << lint.out;
    EXPECT_NE(lint.out.find("No syntax errors detected"), std::string::npos) << lint.out;
    check_with_php(script);
}

}  // namespace
