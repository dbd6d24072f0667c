#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct ScriptRun {
    int status = -1;
    std::string out;
};

// dev.sh with one argument, its standard output kept; standard error joins it when asked.
// Ended after a minute, and the test fails saying so: these commands only print.
ScriptRun runScript(const std::string& argument, bool withErrors) {
    std::string command = "timeout 60 '" DEV_SCRIPT "' '" + argument + "'" + (withErrors ? " 2>&1" : " 2>/dev/null");
    ScriptRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (run.status == 124) ADD_FAILURE() << "dev.sh " << argument << " did not end within 60 s";
    return run;
}

// Only the commands that do nothing but print are run here: the others build, or run tests.
TEST(DevScript, HelpListsEveryCommandOnALineOfItsOwn) {
    for (const char* argument : {"help", "-h", "--help"}) {
        SCOPED_TRACE(argument);
        const ScriptRun run = runScript(argument, false);
        EXPECT_EQ(run.status, 0);
        for (const char* command : {"run", "build", "test", "bench", "pictures", "plots", "web", "web-measure", "help"})
            EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << "\n" << run.out;
    }
}

TEST(DevScript, AnUnknownCommandNamesItAndShowsTheHelpOnStandardError) {
    const ScriptRun quiet = runScript("frob", false);
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.out, "") << "nothing on standard output";
    const ScriptRun run = runScript("frob", true);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("unknown command 'frob'"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), runScript("help", false).out);
}

}  // namespace
