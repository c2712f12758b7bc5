#include "cli/docs.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

namespace zorbits::cli {

namespace {

std::vector<const CLI::App*> commandsOf(const CLI::App& app) { return app.get_subcommands({}); }

// Every command with its path ("sync", "library scan"), depth first, after `prefix`.
void walk(const CLI::App& app, const std::string& prefix,
          const std::function<void(const std::string&, const CLI::App&)>& visit) {
    visit(prefix, app);
    for (const CLI::App* sub : commandsOf(app))
        walk(*sub, prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name(), visit);
}

// Every spelling of the options (not the positionals): "--dry-run", "--no-entire-library".
std::vector<std::string> optionWords(const CLI::App& app) {
    std::vector<std::string> words;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        for (const auto& name : option->get_snames()) words.push_back("-" + name);
        for (const auto& name : option->get_lnames()) words.push_back("--" + name);
    }
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Text as roff reads it: backslashes and hyphens escaped, no line starting a request.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// "--usb [SERIAL]", "--max-delete N", "--json", "--entire-library, --no-entire-library".
std::string optionSpelling(const CLI::Option& option) {
    std::vector<std::string> names;
    for (const auto& name : option.get_snames()) names.push_back("-" + name);
    for (const auto& name : option.get_lnames()) names.push_back("--" + name);
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    if (option.get_type_size_max() > 0) {
        std::string type = option.get_type_name();
        if (!type.empty()) out += " " + type;
    }
    return out;
}

std::string usage(const std::string& path, const CLI::App& command) {
    std::string out = "zorbits " + path;
    for (const CLI::Option* option : command.get_options()) {
        if (!option->get_positional()) continue;
        out += option->get_required() ? " " + option->get_name() : " [" + option->get_name() + "]";
        if (option->get_expected_max() > 1) out += "...";
    }
    if (!commandsOf(command).empty()) out += " COMMAND";
    if (!optionWords(command).empty()) out += " [OPTIONS]";
    return out;
}

}  // namespace

std::string bashCompletion(const CLI::App& app) {
    std::string commands, options;
    walk(app, "", [&](const std::string& path, const CLI::App& command) {
        std::vector<std::string> names;
        for (const CLI::App* sub : commandsOf(command)) names.push_back(sub->get_name());
        if (!names.empty()) commands += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, joined(names));
        options += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, joined(optionWords(command)));
    });
    return fmt::format(R"bash(# bash completion for zorbits, made from the command's own help.
_zorbits_commands() {{
  case "$1" in
{}  esac
}}
_zorbits_options() {{
  case "$1" in
{}  esac
}}
_zorbits() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} path="" i word name
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${{COMP_WORDS[i]}}
    for name in $(_zorbits_commands "$path"); do
      if [[ $word == "$name" ]]; then
        path=${{path:+$path }}$word
        break
      fi
    done
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_zorbits_options "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_zorbits_commands "$path")" -- "$cur"))
  fi
}}
complete -o default -F _zorbits zorbits
)bash",
                       commands, options);
}

std::string manPage(const CLI::App& app, const std::string& version) {
    std::string out;
    out += fmt::format(".TH ZORBITS 1 \"\" \"zorbits {}\" \"User Commands\"\n", roff(version));
    out += ".SH NAME\nzorbits \\- " + roff(app.get_description()) + "\n";
    out += ".SH SYNOPSIS\n.B zorbits\n.I COMMAND\n[\\fIOPTIONS\\fR]\n.br\n.B zorbits \\-\\-help\n|\n.B \\-\\-version\n";
    out += ".SH COMMANDS\n";
    walk(app, "", [&](const std::string& path, const CLI::App& command) {
        if (path.empty()) return;
        out += ".SS \"" + roff(usage(path, command)) + "\"\n" + roff(command.get_description()) + "\n";
        for (const CLI::Option* option : command.get_options()) {
            if (option->get_lnames().size() == 1 && option->get_lnames().front() == "help") continue;
            const std::string name = option->get_positional() ? option->get_name() : optionSpelling(*option);
            out += ".TP\n.B " + roff(name) + "\n" + roff(option->get_description()) + "\n";
        }
    });
    out += R"roff(.SH EXIT STATUS
.TP
.B 0
Done.
.TP
.B 1
Failed; the message says why (with \-\-json also as {"error": ..., "status": 1}).
.TP
.B 2
Malformed input: an unknown command or option, a code that is not 6 digits, an address that is not HOST:PORT.
.TP
.B 130
Stopped by Ctrl\-C; songs already sent stay on the phone and the next sync goes on from there.
.SH ENVIRONMENT
.TP
.B ZORBITS_HOME
Where paired phones are kept.
.TP
.B ZORBITS_LIBRARY
The library database.
.TP
.B ZORBITS_ADB, ANDROID_HOME, ANDROID_SDK_ROOT
Where adb is found.
.TP
.B ZORBITS_INSECURE_FILE_SECRETS
1: keep tokens in files instead of the keyring.
.TP
.B ZORBITS_MAC_NAME
The name this computer gives itself when pairing.
)roff";
    return out;
}

}  // namespace zorbits::cli
