// Variables set for this process alone, as the programs it starts see them.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/foundation/ChildEnvironment.h"

namespace platform {
namespace {

// What a shell started through `start` prints of both test variables; `start`
// gets the argument vector and the write end of the pipe to hand the shell as
// its standard output, and returns the pid to wait for.
using Start = std::function<pid_t(char* const* argv, int output)>;

std::string variablesSeenBy(const Start& start) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    std::string script = "printf %s \"${WRENLY_TEST_GIVEN-unset}|${WRENLY_TEST_ABSENT-unset}\"";
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* const argv[] = {shell, option, script.data(), nullptr};
    const pid_t pid = start(argv, ends[1]);
    close(ends[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen;
}

// As Qt starts a detached program: fork, fork again in the child, exec.
pid_t forkTwiceAndExec(char* const* argv, int output) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (fork() == 0) {
        dup2(output, STDOUT_FILENO);
        execv(argv[0], argv);
    }
    int status = 0;
    wait(&status);
    _exit(0);
}

pid_t spawnWithChildEnvironment(char* const* argv, int output) {
    const ChildEnvironment environment;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(ChildEnvironment, ProgramsStartedAfterwardsGetTheVariablesAsTheyWereBefore) {
    setenv("WRENLY_TEST_GIVEN", "the user's", 1);
    unsetenv("WRENLY_TEST_ABSENT");
    setForThisProcessOnly("WRENLY_TEST_GIVEN", "own");
    setForThisProcessOnly("WRENLY_TEST_ABSENT", "own");
    setForThisProcessOnly("WRENLY_TEST_GIVEN", "own again");
    ASSERT_STREQ(std::getenv("WRENLY_TEST_GIVEN"), "own again");
    ASSERT_STREQ(std::getenv("WRENLY_TEST_ABSENT"), "own");

    EXPECT_EQ(variablesSeenBy(forkTwiceAndExec), "the user's|unset");
    EXPECT_EQ(variablesSeenBy(spawnWithChildEnvironment), "the user's|unset");
    // This process keeps its own values.
    EXPECT_STREQ(std::getenv("WRENLY_TEST_GIVEN"), "own again");
}

}  // namespace
}  // namespace platform
