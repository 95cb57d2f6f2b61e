// Start-up as installed: the program maps no GUI library, the rescue mode
// runs with the program file alone, and the window's module is taken only
// from the program's own folder (a missing one is said plainly, exit 101).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support.h"

namespace fs = std::filesystem;
using sorvane_test::shell_quote;

namespace {

const fs::path kProgram = SORVANE_EXE;
const fs::path kFixtures = fs::path(SORVANE_SOURCE_DIR) / "engine/tests/fixtures/statements";
const std::string kNoDisplay =
    "sorvane: error while running Sorvane: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)\n";

// Libraries of the GUI stack that the program must never map, by the name
// that starts each line of ldd's listing.
const std::regex kGuiLibrary("^\\s*(lib)?(gtk|gdk|webkit|javascriptcore|soup|cairo|pango|harfbuzz|glib|gobject|gio|"
                             "X11|xcb|wayland|epoxy|gst)",
                             std::regex::icase);

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs `program` from the folder `cwd`, with no display to open a window on.
Ran run(const fs::path& program, const std::string& args, const fs::path& cwd, const std::string& env = "") {
    fs::path err = cwd / "stderr.txt";
    auto r = sorvane_test::run_command("cd " + shell_quote(cwd.string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                       env + " " + shell_quote(program.string()) + " " + args + " 2>" +
                                       shell_quote(err.string()));
    Ran ran{r.status, r.out, sorvane_test::read_text(err)};
    fs::remove(err);
    return ran;
}

std::vector<std::string> gui_libraries_of(const fs::path& file, std::string* listing) {
    auto r = sorvane_test::run_command("ldd " + shell_quote(file.string()));
    EXPECT_EQ(r.status, 0) << "ldd " << file;
    *listing = r.out;
    std::vector<std::string> found;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, kGuiLibrary)) found.push_back(line);
    return found;
}

// A folder holding a copy of the program and nothing else.
fs::path program_alone(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    fs::copy_file(kProgram, dir / "bin/sorvane");
    return dir / "bin/sorvane";
}

}  // namespace

TEST(Startup, TheProgramMapsNoGuiLibraryAndTheWindowModuleDoes) {
    std::string listing;
    EXPECT_EQ(gui_libraries_of(kProgram, &listing), std::vector<std::string>{}) << listing;
#if SORVANE_HAVE_APP
    // The same check finds the toolkit where it is: in the module beside the program.
    auto module_libraries = gui_libraries_of(kProgram.parent_path() / "sorvane-window.so", &listing);
    std::string joined;
    for (auto& l : module_libraries) joined += l + "\n";
    EXPECT_NE(joined.find("libgtk-3"), std::string::npos) << listing;
    EXPECT_NE(joined.find("libwebkit2gtk"), std::string::npos) << listing;
#endif
}

TEST(Startup, TheRescueModeRunsWithTheProgramFileAlone) {
    // The copy gives what the program in the build tree gives.
    fs::path dir = sorvane_test::temp_dir("startup-alone");
    fs::path program = program_alone(dir / "alone");
    fs::create_directories(dir / "built");
    const std::string args = "--rescue-run " + shell_quote((kFixtures / "oldest-first.pdf").string()) + " out";
    Ran alone = run(program, args, dir / "alone");
    Ran built = run(kProgram, args, dir / "built");
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_NE(alone.out, "");
    EXPECT_EQ(alone.code, built.code);
    EXPECT_EQ(alone.out, built.out);
    EXPECT_EQ(sorvane_test::read_text(dir / "alone/out/oldest-first.csv"),
              sorvane_test::read_text(kFixtures / "oldest-first.csv"));
    fs::remove_all(dir);
}

TEST(Startup, WithoutItsWindowModuleTheApplicationSaysSoAndExits101) {
    fs::path dir = sorvane_test::temp_dir("startup-no-module");
    fs::path program = program_alone(dir);
#if SORVANE_HAVE_APP
    // A module in the current folder or on the loader's path is never taken:
    // this one would end the process with 42.
    fs::copy_file(SORVANE_DECOY_MODULE, dir / "sorvane-window.so");
    Ran r = run(program, "", dir, "LD_LIBRARY_PATH=" + shell_quote(dir.string()));
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sorvane: the window cannot start: " + (dir / "bin/sorvane-window.so").string() +
                         ": cannot open shared object file: No such file or directory\n"
                         "sorvane: the rescue mode works without it: sorvane --rescue-run <file.pdf|folder> "
                         "<out-dir>\n");
#else
    Ran r = run(program, "", dir);
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sorvane: built without the desktop window; use --rescue-run <file.pdf|folder> <out-dir>\n");
#endif
    fs::remove_all(dir);
}

#if SORVANE_HAVE_APP
TEST(Startup, TheModuleIsFoundBesideTheProgramsOwnFileThroughALink) {
    // Started through a symbolic link from another folder, the program still
    // finds its module (and then, without a display, stops as it always has).
    fs::path dir = sorvane_test::temp_dir("startup-link");
    fs::create_symlink(kProgram, dir / "sorvane");
    Ran r = run(dir / "sorvane", "", dir);
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoDisplay);

    // A module that is there but not ours is refused with the loader's reason.
    fs::path bin = dir / "bin";
    fs::path program = program_alone(dir);
    sorvane_test::write_file(bin / "sorvane-window.so", "not a library");
    r = run(program, "", dir);
    EXPECT_EQ(r.code, 101);
    EXPECT_NE(r.err.find("sorvane: the window cannot start: " + (bin / "sorvane-window.so").string()), std::string::npos)
        << r.err;
    fs::remove_all(dir);
}
#endif
