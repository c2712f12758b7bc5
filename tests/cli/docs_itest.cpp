// The bash completion and the man page: made from the app, they complete what it accepts
// and document every command and option; `cmake --install` puts the build's copies where
// bash-completion and man look.
#include "cli/context.h"
#include "cli/docs.h"
#include "cli_runner.h"
#include "music_folder.h"
#include "zorbits/pairing/pairing_store.h"
#include "support/child_process.h"
#include "library/audio_files.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace zorbits::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAreArray;

// Builds the same command tree the program uses but never parses a command line with it. The
// completion script and the man page are generated from that tree, so the tests can compare their
// text with the tree itself.
class Docs : public ::testing::Test {
protected:
    Docs() { addCommands(app, context); }

    // What the script offers for the words typed, the last one being completed; the names
    // it offers come from the built zorbits, over the environment given.
    std::vector<std::string> complete(const std::string& script, const std::vector<std::string>& words,
                                      std::map<std::string, std::string> env = {}) {
        // Written anew on every call, so one test may try several scripts.
        test::writeFile(dir / "zorbits.bash", script);
        // Single quotes keep each word whole and literal: Pixel 8 stays one word, and a word
        // starting with a double quote keeps it, as readline would pass it on. A word must
        // therefore not contain a single quote itself.
        std::string line = "zorbits";
        for (const auto& w : words) line += " '" + w + "'";
        // Bash sets these variables before it calls a completion function, so the program sets
        // them by hand. The command is word 0, which makes words.size() the index of the last
        // word: library s gives COMP_CWORD 2. The script's path arrives as $1, since the second
        // "bash" in the argument list becomes $0.
        const std::string program = "source \"$1\"; COMP_WORDS=(" + line + "); COMP_CWORD=" +
                                    std::to_string(words.size()) + "; _zorbits; printf '%s\\n' \"${COMPREPLY[@]}\"";
        const char* path = std::getenv("PATH");
        // The built program's folder goes first, so the script asks this build for names and not
        // an installed zorbits. The rest of the path is still needed for the tools the shell uses.
        env["PATH"] = std::filesystem::path(ZORBITS_CLI_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin");
        // In a sanitizer build, a leak report at exit could turn the zorbits call inside the
        // script into a failure.
        env["ASAN_OPTIONS"] = "detect_leaks=0";
        test::ChildProcess bash({"bash", "-c", program, "bash", (dir / "zorbits.bash").string()}, env);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return.
        EXPECT_TRUE(bash.waitExit(20s));
        std::vector<std::string> offered;
        std::istringstream lines(bash.output());
        // With nothing to offer, printf still prints one empty line. Skipping it makes that case
        // an empty list.
        for (std::string word; std::getline(lines, word);)
            if (!word.empty()) offered.push_back(word);
        return offered;
    }

    // Declared in order of use: environment refers to out and err, and context is built from
    // environment. Members are constructed in this order, so moving one up would use another
    // before it exists.
    std::ostringstream out, err;
    // Every variable reads as unset, so the settings of whoever runs the tests don't reach the
    // generated text.
    Environment environment{out, err, false, 0, [](const char*) -> const char* { return nullptr; }, {}};
    Context context{environment};
    CLI::App app{kDescription, "zorbits"};
    test::TempDir dir{"zorbits-docs"};
};

TEST_F(Docs, TheCompletionOffersTheCommandsAndEachCommandsOptions) {
    const std::string script = bashCompletion(app);
    // Only words that start with what was typed are offered. The order is left to the script.
    EXPECT_THAT(complete(script, {"s"}), UnorderedElementsAreArray({"select", "sync", "space", "status"}));
    // The same letter gives another list after library, so the script follows the subcommand
    // already typed.
    EXPECT_THAT(complete(script, {"library", "s"}), UnorderedElementsAreArray({"scan", "show", "sources"}));
    EXPECT_THAT(complete(script, {"sync", "--d"}), UnorderedElementsAreArray({"--dry-run"}));
    EXPECT_THAT(complete(script, {"select", "Pixel", "--no"}), UnorderedElementsAreArray({"--no-entire-library", "--no-convert", "--no-auto-sync", "--no-fill",
                                                                                  "--no-whole-albums", "--no-played-only",
                                                                                  "--no-leave-out"}));
    EXPECT_THAT(complete(script, {"library", "scan", "--"}), UnorderedElementsAreArray({"--help", "--json"}));
    EXPECT_THAT(complete(script, {"--v"}), UnorderedElementsAreArray({"--version"}));
}

TEST_F(Docs, TheCompletionOffersThePhonesArtistsAndPlaylistsOfTheLibrary) {
    test::CliRunner cli;
    test::makeMusicFolder(cli);
    // Its track artist differs from its album artist, which makes Chet Baker a guest on a Miles
    // Davis album. The scan has to come after this, since names are offered from the library and
    // not from the files.
    test::makeAudioFile(cli.dir / "music" / "Duets" / "1.mp3", "mp3",
                        {{"TITLE", "Duet"}, {"ARTIST", "Chet Baker"}, {"ALBUMARTIST", "Miles Davis"}});
    ASSERT_EQ(cli({"library", "scan"}).status, 0);
    PairedPhone phone;
    phone.phoneId = "phone-1";
    phone.name = "Pixel 8";
    phone.keyFingerprintHex = std::string(64, 'a');
    PairingStore::commandLine([&](const char* name) -> const char* {
        const auto it = cli.env.find(name);
        return it == cli.env.end() ? nullptr : it->second.c_str();
    })->save(phone, Bytes(32, 7));
    // Hands the runner's variables to bash, so the zorbits started by the script reads the phone
    // and the library prepared above.
    const std::map<std::string, std::string> env(cli.env.begin(), cli.env.end());

    const std::string script = bashCompletion(app);
    // A phone where a command takes one, quoted for the shell; commands and options still.
    EXPECT_THAT(complete(script, {"select", "P"}, env), UnorderedElementsAreArray({"Pixel\\ 8"}));
    // An empty word offers the phones alone; options wait for a dash.
    EXPECT_THAT(complete(script, {"sync", ""}, env), UnorderedElementsAreArray({"Pixel\\ 8"}));
    // The word begins with an open double quote, which must not stop it from matching the name.
    EXPECT_THAT(complete(script, {"space", "\"Pi"}, env), UnorderedElementsAreArray({"Pixel\\ 8"}));
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "--s"}, env), UnorderedElementsAreArray({"--show"}));
    // The phone's place is already taken by Pixel 8, so a further plain word has nothing to
    // complete.
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "x"}, env), UnorderedElementsAreArray<std::string>({}));
    // The names select takes after the options that take them, guests included.
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "--artist", ""}, env),
                UnorderedElementsAreArray({"Chet\\ Baker", "Miles\\ Davis", "Nina\\ Simone"}));
    // --clear takes no value, so it must not swallow the option after it; N is completed as the
    // value of --remove-artist.
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "--clear", "--remove-artist", "N"}, env),
                UnorderedElementsAreArray({"Nina\\ Simone"}));
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "--playlist", "E"}, env), UnorderedElementsAreArray({"Evening"}));
    // After a value, the phone is not offered again.
    EXPECT_THAT(complete(script, {"sync", "--max-delete", "5", "P"}, env), UnorderedElementsAreArray({"Pixel\\ 8"}));
    // The counterpart of the line above. There 5 belongs to --max-delete and the phone is still to
    // come, while here Pixel 8 has been given.
    EXPECT_THAT(complete(script, {"sync", "Pixel 8", "P"}, env), UnorderedElementsAreArray<std::string>({}));
    // Without a library or phones there is nothing to offer, and no error.
    const std::map<std::string, std::string> empty = {{"ZORBITS_HOME", (dir / "no-store").string()},
                                                      {"ZORBITS_LIBRARY", (dir / "no-library.db").string()}};
    // Neither path exists, so looking up names has to come back empty and leave no error text
    // among the offers.
    EXPECT_THAT(complete(script, {"select", "P"}, empty), UnorderedElementsAreArray<std::string>({}));
    EXPECT_THAT(complete(script, {"select", "Pixel 8", "--artist", ""}, empty), UnorderedElementsAreArray<std::string>({}));
}

TEST_F(Docs, TheManPageDocumentsEveryCommandAndOption) {
    // A version no build has shows that the header uses the argument. The empty quotes are the
    // date field.
    const std::string page = manPage(app, "9.8.7");
    EXPECT_EQ(page.rfind(".TH ZORBITS 1 \"\" \"zorbits 9.8.7\"", 0), 0u);
    // In roff a bare hyphen may be typeset as another character, so the page writes it escaped.
    // Expected text needs the same treatment: dry-run becomes dry\-run.
    const auto roffed = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    // Every command with its own help text, every option of it by name.
    std::vector<std::pair<std::string, const CLI::App*>> commands;
    // The empty filter asks for all subcommands. Without an argument, CLI11 returns those found by
    // the last parse, and nothing has been parsed here, so the loops below would check nothing.
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_group().empty()) continue;  // hidden: the completion's own
        commands.emplace_back(command->get_name(), command);
        for (const CLI::App* sub : command->get_subcommands({}))
            commands.emplace_back(command->get_name() + " " + sub->get_name(), sub);
    }
    for (const auto& [path, command] : commands) {
        SCOPED_TRACE(path);
        EXPECT_NE(page.find(".SS \"zorbits " + roffed(path)), std::string::npos);
        EXPECT_NE(page.find(roffed(command->get_description())), std::string::npos);
        // Long names only; an option with just a short name passes through here unchecked.
        for (const CLI::Option* option : command->get_options())
            for (const auto& name : option->get_lnames()) EXPECT_NE(page.find("\\-\\-" + roffed(name)), std::string::npos) << name;
    }
    for (const char* section : {".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES", ".SH SEE ALSO"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    for (const char* variable : {"ZORBITS_FFMPEG", "XDG_CACHE_HOME", "ZORBITS_LIBRARY", "ZORBITS_HOME"})
        EXPECT_NE(page.find(variable), std::string::npos) << variable;
    // The arguments are named as the help names them, without the parser's type names.
    EXPECT_NE(page.find("\\-\\-max\\-delete N\n"), std::string::npos);
    EXPECT_NE(page.find("\\-\\-limit SIZE\n"), std::string::npos);
    // CLI11 adds such type and validator names to its own help by default, so they would show up
    // if its text were taken over unchanged.
    for (const char* type : {"NONNEGATIVE", "kb(=1000b)", "TEXT", "INT"}) EXPECT_EQ(page.find(type), std::string::npos) << type;
    // The command the completion asks for names is no command of the page.
    EXPECT_EQ(page.find("__names"), std::string::npos);
}

TEST_F(Docs, InstallPutsTheBuildsCompletionAndManPageInPlace) {
    const auto prefix = dir / "prefix";
    // Installs from the build folder into the temporary prefix, and only the documentation
    // component, so the rest of the project need not be installable at this point.
    test::ChildProcess install({"cmake", "--install", ZORBITS_BINARY_DIR, "--prefix", prefix.string(), "--component", "cli-docs"});
    ASSERT_TRUE(install.waitExit(60s));
    // Compared byte for byte with text generated here, so a copy left in the build folder from
    // before a change to the commands fails.
    EXPECT_EQ(test::fileBytes(prefix / "share/bash-completion/completions/zorbits"), bashCompletion(app)) << install.output();
    EXPECT_EQ(test::fileBytes(prefix / "share/man/man1/zorbits.1"), manPage(app, ZORBITS_VERSION));
}

}  // namespace
}  // namespace zorbits::cli
