// The POSIX output: standard output first, standard error after the switch,
// with the terminal and locale decision taken for each.
#include "console.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

using velmaro_test::cp866;

std::string read_all(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

bool write_line(const std::string& text) {
    return velmaro::console_line({reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0, 0});
}

TEST(ConsoleOutput, SwitchesToStandardErrorAndDecidesAgainForIt) {
    // Standard output a pipe, standard error a UTF-8 terminal (raw, so that
    // no CR is added), for this test's body only.
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    int terminal_reader, terminal;
    ASSERT_EQ(openpty(&terminal_reader, &terminal, nullptr, nullptr, nullptr), 0);
    termios raw;
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);

    const char* const environment[] = {"LANG=C.UTF-8", nullptr};
    velmaro::console_start(environment);
    const bool to_output = write_line(cp866("Ж"));
    velmaro::console_use_error_output();
    const bool to_error = write_line(cp866("Ж"));

    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    for (int fd : {saved_out, saved_err, out_pipe[1], terminal}) close(fd);
    EXPECT_TRUE(to_output);
    EXPECT_TRUE(to_error);
    EXPECT_EQ(read_all(out_pipe[0]), cp866("Ж") + "\r\n") << "a pipe gets the exact bytes";
    EXPECT_EQ(read_all(terminal_reader), "Ж\r\n") << "the terminal on standard error gets UTF-8";
    close(out_pipe[0]);
    close(terminal_reader);
}

}  // namespace
