#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ScriptRun {
    // Stays -1 if the pipe cannot open or the process does not exit normally.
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
    // Past the first line, the output must equal the help text exactly. Without a newline, npos +
    // 1 wraps to 0 and everything is compared.
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), runScript("help", false).out);
}

// run, through its seam: the programs of a folder that stand in for the built ones, each
// printing its name, the folder it runs in and its arguments one a line. Nothing is installed
// or built.
struct StandIns {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("dev_script_test." + std::to_string(getpid()));
    std::filesystem::path bin = root / "bin", typedIn = root / "typed in";

    StandIns() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(typedIn);
        for (const char* program : {"surface_brute", "surface_grid", "surface_grid_mt", "surface_grid_gray"}) {
            const std::filesystem::path path = bin / program;
            std::ofstream(path) << "#!/bin/sh\necho " << program << "; pwd; for a in \"$@\"; do echo \"$a\"; done\n";
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }
    ~StandIns() { std::filesystem::remove_all(root); }

    // dev.sh run with these arguments, typed in typedIn; standard error joins the output.
    ScriptRun run(const std::vector<std::string>& arguments) const {
        std::string command = "cd '" + typedIn.string() + "' && SURFACE_RUN_BIN='" + bin.string() +
                              "' timeout 60 '" DEV_SCRIPT "' run";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        command += " 2>&1";
        ScriptRun result;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return result;
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
        const int status = pclose(pipe);
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (result.status == 124) ADD_FAILURE() << "dev.sh run did not end within 60 s";
        return result;
    }
};

TEST(DevScript, RunStartsTheProgramNamedWithItsOptionsWhereItWasTyped) {
    const StandIns standIns;
    const std::string here = standIns.typedIn.string() + "\n";
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{}, "surface_grid\n" + here},
        {{"--size", "1280x960"}, "surface_grid\n" + here + "--size\n1280x960\n"},
        {{"surface_brute", "--frame", "5", "--paused"}, "surface_brute\n" + here + "--frame\n5\n--paused\n"},
        {{"surface_grid_mt"}, "surface_grid_mt\n" + here},
        {{"surface_grid_gray", "--fps", "30", "a b"}, "surface_grid_gray\n" + here + "--fps\n30\na b\n"},
        // The program takes what follows its name, a second name among it.
        {{"surface_grid", "surface_brute"}, "surface_grid\n" + here + "surface_brute\n"},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const std::string& argument : c.arguments) typed += argument + " ";
        SCOPED_TRACE(typed);
        const ScriptRun run = standIns.run(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(DevScript, RunRefusesAProgramThatDoesNotExistByName) {
    const StandIns standIns;
    const ScriptRun run = standIns.run({"surface_gird", "--size", "1280x960"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("unknown program 'surface_gird'; the programs are surface_brute, surface_grid, "
                           "surface_grid_mt and surface_grid_gray\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("surface_grid\n"), std::string::npos) << "nothing started: " << run.out;
}

}  // namespace
