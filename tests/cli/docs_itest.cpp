// The bash completion and the man page: made from the app, they complete what it accepts
// and document every command and option; `cmake --install` puts the build's copies where
// bash-completion and man look.
#include "cli/context.h"
#include "cli/docs.h"
#include "support/child_process.h"
#include "library/audio_files.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace zorbits::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAreArray;

class Docs : public ::testing::Test {
protected:
    Docs() { addCommands(app, context); }

    // What the script offers for the words typed, the last one being completed.
    std::vector<std::string> complete(const std::string& script, const std::vector<std::string>& words) {
        test::writeFile(dir / "zorbits.bash", script);
        std::string line = "zorbits";
        for (const auto& w : words) line += " '" + w + "'";
        const std::string program = "source \"$1\"; COMP_WORDS=(" + line + "); COMP_CWORD=" +
                                    std::to_string(words.size()) + "; _zorbits; printf '%s\\n' \"${COMPREPLY[@]}\"";
        test::ChildProcess bash({"bash", "-c", program, "bash", (dir / "zorbits.bash").string()});
        EXPECT_TRUE(bash.waitExit(20s));
        std::vector<std::string> offered;
        std::istringstream lines(bash.output());
        for (std::string word; std::getline(lines, word);)
            if (!word.empty()) offered.push_back(word);
        return offered;
    }

    std::ostringstream out, err;
    Environment environment{out, err, false, 0, [](const char*) -> const char* { return nullptr; }, {}};
    Context context{environment};
    CLI::App app{kDescription, "zorbits"};
    test::TempDir dir{"zorbits-docs"};
};

TEST_F(Docs, TheCompletionOffersTheCommandsAndEachCommandsOptions) {
    const std::string script = bashCompletion(app);
    EXPECT_THAT(complete(script, {"s"}), UnorderedElementsAreArray({"select", "sync", "space", "status"}));
    EXPECT_THAT(complete(script, {"library", "s"}), UnorderedElementsAreArray({"scan", "show", "sources"}));
    EXPECT_THAT(complete(script, {"sync", "--d"}), UnorderedElementsAreArray({"--dry-run"}));
    EXPECT_THAT(complete(script, {"select", "Pixel", "--no"}), UnorderedElementsAreArray({"--no-entire-library", "--no-convert"}));
    EXPECT_THAT(complete(script, {"library", "scan", "--"}), UnorderedElementsAreArray({"--help", "--json"}));
    EXPECT_THAT(complete(script, {"--v"}), UnorderedElementsAreArray({"--version"}));
}

TEST_F(Docs, TheManPageDocumentsEveryCommandAndOption) {
    const std::string page = manPage(app, "9.8.7");
    EXPECT_EQ(page.rfind(".TH ZORBITS 1 \"\" \"zorbits 9.8.7\"", 0), 0u);
    const auto roffed = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    // Every command with its own help text, every option of it by name.
    std::vector<std::pair<std::string, const CLI::App*>> commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands.emplace_back(command->get_name(), command);
        for (const CLI::App* sub : command->get_subcommands({}))
            commands.emplace_back(command->get_name() + " " + sub->get_name(), sub);
    }
    for (const auto& [path, command] : commands) {
        SCOPED_TRACE(path);
        EXPECT_NE(page.find(".SS \"zorbits " + roffed(path)), std::string::npos);
        EXPECT_NE(page.find(roffed(command->get_description())), std::string::npos);
        for (const CLI::Option* option : command->get_options())
            for (const auto& name : option->get_lnames()) EXPECT_NE(page.find("\\-\\-" + roffed(name)), std::string::npos) << name;
    }
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
}

TEST_F(Docs, InstallPutsTheBuildsCompletionAndManPageInPlace) {
    const auto prefix = dir / "prefix";
    test::ChildProcess install({"cmake", "--install", ZORBITS_BINARY_DIR, "--prefix", prefix.string(), "--component", "cli-docs"});
    ASSERT_TRUE(install.waitExit(60s));
    EXPECT_EQ(test::fileBytes(prefix / "share/bash-completion/completions/zorbits"), bashCompletion(app)) << install.output();
    EXPECT_EQ(test::fileBytes(prefix / "share/man/man1/zorbits.1"), manPage(app, ZORBITS_VERSION));
}

}  // namespace
}  // namespace zorbits::cli
