/*
 * Generates the bash completion script and the man page from the CLI11 app itself, so commands,
 * options and descriptions follow what is registered on it. Both generators go over the command
 * tree with walk, which passes each visible command with its path, and they turn that into shell
 * case arms or roff sections. The app must have its commands added before either is called. Two
 * things do not follow the app and are kept by hand: the table in namesFor and the closing
 * sections of the man page.
 */
#include "cli/docs.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

namespace zorbits::cli {

namespace {

// The commands a user sees (not the hidden one the completion asks for names).
std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
    // Given a filter, CLI11 goes through all registered subcommands; without one it would return
    // only those chosen by a parse, and nothing is parsed here. An empty group is CLI11's way to
    // hide a command.
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

// Every command with its path ("sync", "library scan"), depth first, after `prefix`.
void walk(const CLI::App& app, const std::string& prefix,
          const std::function<void(const std::string&, const CLI::App&)>& visit) {
    // The app itself is visited first, with the prefix as its path: both generators pass "", so
    // they see the top level as the empty path. A hidden command is skipped along with anything
    // below it.
    visit(prefix, app);
    for (const CLI::App* sub : commandsOf(app))
        walk(*sub, prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name(), visit);
}

// Every spelling of the options (not the positionals): "--dry-run", "--no-entire-library".
std::vector<std::string> optionWords(const CLI::App& app) {
    std::vector<std::string> words;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional()) continue;
        // CLI11 stores the names without their dashes, so they are put back here.
        for (const auto& name : option->get_snames()) words.push_back("-" + name);
        for (const auto& name : option->get_lnames()) words.push_back("--" + name);
    }
    return words;
}

// The completion script splits these lists at spaces, so a word must not contain one.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Text as roff reads it: backslashes and hyphens escaped, no line starting a request.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A bare hyphen may be typeset as a typographic one; "\-" keeps options such as --json
        // right for searching and copying.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // "\&" is roff's zero-width character: ".cache" becomes "\&.cache" and is printed instead of
    // being read as a request. It is added after the loop, which would otherwise escape its
    // backslash.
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
    // Flags have a type size of 0, so they get no value name after them.
    if (option.get_type_size_max() > 0) {
        std::string type = option.get_type_name();
        if (!type.empty()) out += " " + type;
    }
    return out;
}

// Builds the heading of a command: positionals in the order they were registered, optional ones in
// brackets, "..." after those that take several values. An optional positional PHONE on "sync"
// gives "zorbits sync [PHONE] [OPTIONS]".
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

// The kind of name an option's value is ("artists" for --artist), as `zorbits __names` lists them.
std::string namesFor(const std::string& option) {
    // Compared with the full long spelling. An option missing here gets an empty kind, and its
    // value is then not completed by name, so a new option that takes an artist, genre, order or
    // playlist needs its entry here.
    if (option == "--artist" || option == "--remove-artist" || option == "--leave-out-artist") return "artists";
    if (option == "--leave-out-genre") return "genres";
    if (option == "--fill") return "orders";
    if (option == "--playlist" || option == "--remove-playlist") return "playlists";
    return {};
}

}  // namespace

// One walk collects the case arms of four shell functions and the pattern of the commands that
// take a phone first; the script's template then receives all five. Each arm is keyed by the
// command's path, which the script rebuilds from the words typed.
std::string bashCompletion(const CLI::App& app) {
    std::string commands, options, values, phones, named;
    walk(app, "", [&](const std::string& path, const CLI::App& command) {
        std::vector<std::string> names;
        for (const CLI::App* sub : commandsOf(command)) names.push_back(sub->get_name());
        // A command without subcommands gets no arm, so the shell function prints nothing for it
        // and no later word can extend the path.
        if (!names.empty()) commands += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, joined(names));
        options += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, joined(optionWords(command)));
        // The options that always take a value, so the word after one is not a positional.
        std::vector<std::string> valued;
        for (const CLI::Option* option : command.get_options()) {
            // A type size of 0 is a flag, and a minimum of 0 is an option whose value may be left
            // out, as in "--usb [SERIAL]". Counting the latter would make the script take a
            // positional after it for its value.
            if (option->get_positional() || option->get_type_size_max() == 0 || option->get_expected_min() == 0) continue;
            for (const auto& name : option->get_lnames()) {
                valued.push_back("--" + name);
                // The key is the path, a space and the option, exactly what the script looks up as
                // "$path $prev". At the top level both sides start with the space.
                if (const std::string kind = namesFor("--" + name); !kind.empty())
                    named += fmt::format("    \"{} --{}\") echo {} ;;\n", path, name, kind);
            }
        }
        if (!valued.empty()) values += fmt::format("    \"{}\") echo \"{}\" ;;\n", path, joined(valued));
        // A command whose first positional is a phone.
        for (const CLI::Option* option : command.get_options())
            if (option->get_positional()) {
                // Only the first positional is looked at, hence the break. The paths are joined
                // with "|" into one case pattern, such as "select"|"sync".
                if (option->get_name() == "PHONE") phones += (phones.empty() ? "" : "|") + fmt::format("\"{}\"", path);
                break;
            }
    });
    // The template goes through fmt, so the shell's own braces are doubled and each single pair is
    // a slot, filled in the order of the arguments. For `zorbits select --artist Ni`, the script
    // reaches the path "select", looks up "select --artist", gets "artists" and offers the artists
    // starting with "Ni". Failing a kind, it tries options after a dash, then phones while no
    // positional has been typed, then subcommands. With no phone commands the pattern falls back
    // to "", since a case arm cannot be empty.
    return fmt::format(R"bash(# bash completion for zorbits, made from the command's own help.
_zorbits_commands() {{
  case "$1" in
{}  esac
}}
_zorbits_options() {{
  case "$1" in
{}  esac
}}
# The options that take a value: the word after one is that value.
_zorbits_valued() {{
  case "$1" in
{}  esac
}}
# The names the value of an option is one of, as `zorbits __names` lists them.
_zorbits_named() {{
  case "$1" in
{}  esac
}}
# Offers the names of a kind (phones, artists, playlists) that start with the word typed,
# quoted for the shell; the program asked is the one being completed.
_zorbits_names() {{
  local typed=$3 name
  typed=${{typed#[\"\']}}
  local IFS=$'\n'
  for name in $("$1" __names "$2" 2>/dev/null); do
    [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done
}}
_zorbits() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}} path="" i word name kind
  local positionals=0 skip=no
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${{COMP_WORDS[i]}}
    for name in $(_zorbits_commands "$path"); do
      if [[ $word == "$name" ]]; then
        path=${{path:+$path }}$word
        positionals=0
        skip=no
        continue 2
      fi
    done
    if [[ $skip == yes ]]; then
      skip=no
    elif [[ " $(_zorbits_valued "$path") " == *" $word "* ]]; then
      skip=yes
    elif [[ $word != -* ]]; then
      ((positionals++))
    fi
  done
  COMPREPLY=()
  kind=$(_zorbits_named "$path $prev")
  if [[ -n $kind ]]; then
    _zorbits_names "${{COMP_WORDS[0]}}" "$kind" "$cur"
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_zorbits_options "$path")" -- "$cur"))
  elif [[ $skip == no && $positionals == 0 ]] && case "$path" in {}) true ;; *) false ;; esac; then
    _zorbits_names "${{COMP_WORDS[0]}}" phones "$cur"
  else
    COMPREPLY=($(compgen -W "$(_zorbits_commands "$path")" -- "$cur"))
  fi
}}
complete -o default -F _zorbits zorbits
)bash",
                       commands, options, values, named, phones.empty() ? "\"\"" : phones);
}

std::string manPage(const CLI::App& app, const std::string& version) {
    std::string out;
    // The date field stays empty, so the page depends only on the app and the version.
    out += fmt::format(".TH ZORBITS 1 \"\" \"zorbits {}\" \"User Commands\"\n", roff(version));
    out += ".SH NAME\nzorbits \\- " + roff(app.get_description()) + "\n";
    out += ".SH SYNOPSIS\n.B zorbits\n.I COMMAND\n[\\fIOPTIONS\\fR]\n.br\n.B zorbits \\-\\-help\n|\n.B \\-\\-version\n";
    out += ".SH COMMANDS\n";
    walk(app, "", [&](const std::string& path, const CLI::App& command) {
        // The top level has no section of its own; its --help and --version stand in the synopsis
        // above.
        if (path.empty()) return;
        out += ".SS \"" + roff(usage(path, command)) + "\"\n" + roff(command.get_description()) + "\n";
        for (const CLI::Option* option : command.get_options()) {
            // CLI11 gives each command a --help; repeating it in every section would only add
            // noise.
            if (option->get_lnames().size() == 1 && option->get_lnames().front() == "help") continue;
            const std::string name = option->get_positional() ? option->get_name() : optionSpelling(*option);
            out += ".TP\n.B " + roff(name) + "\n" + roff(option->get_description()) + "\n";
        }
    });
    // This text is already roff and does not pass through roff(), so its hyphens are escaped by
    // hand. The statuses must agree with the kExit constants in cli.h: 0, 1, 2 and 130.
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
The folder of the paired phones (default
.IR $XDG_DATA_HOME/Zorbits/command\-line ).
.TP
.B ZORBITS_LIBRARY
The library database (default
.IR $XDG_DATA_HOME/Zorbits/library.db ).
.TP
.B ZORBITS_FFMPEG
The ffmpeg that converts songs of other formats (default: the first
.B ffmpeg
on
.BR PATH ).
.TP
.BR ZORBITS_ADB ", " ANDROID_HOME ", " ANDROID_SDK_ROOT
Where adb is found (default: the first
.B adb
on
.BR PATH ).
.TP
.B ZORBITS_MAC_NAME
The name this computer gives itself when pairing.
.TP
.B XDG_DATA_HOME
Where the data folder is (default
.IR ~/.local/share ).
.TP
.B XDG_CACHE_HOME
Where the cache of conversions is (default
.IR ~/.cache ).
.TP
.B XDG_MUSIC_DIR
The music folder the first
.B library scan
starts from (else its line in
.IR ~/.config/user\-dirs.dirs ,
else
.IR ~/Music ).
.SH FILES
.TP
.I ~/.local/share/Zorbits/command\-line/phones.json
The paired phones: names, ids, pinned keys, selections, last syncs.
.TP
.I ~/.local/share/Zorbits/command\-line/tokens/
The phones' tokens, one file each, readable by you only.
.TP
.I ~/.local/share/Zorbits/command\-line/addresses.json
The addresses remembered for phones reached with \-\-address.
.TP
.I ~/.local/share/Zorbits/command\-line/conversion.json
Which phones get other formats converted, and how much the cache of conversions may hold.
.TP
.I ~/.local/share/Zorbits/command\-line/fill.json
Which phones are filled past their selection, and how.
.TP
.I ~/.local/share/Zorbits/library.db
The library database (SQLite): the songs of the music folders, their playlists, plays and ratings.
.TP
.I ~/.cache/zorbits/converted/
The cache of conversions.
.SH EXAMPLES
Make the library from your music folder, pair the phone showing code 123456 on USB, choose
what to sync and sync it:
.PP
.RS
.nf
zorbits library scan ~/Music
zorbits pair \-\-usb 123456
zorbits select "Pixel 8" \-\-artist "Nina Simone" \-\-playlist Evening
zorbits sync \-\-dry\-run
zorbits sync
.fi
.RE
.PP
A phone on a network where phones are not announced:
.PP
.RS
.nf
zorbits pair \-\-address 192.168.1.20:47265 123456
zorbits sync "Pixel 8"
.fi
.RE
.PP
Send songs in Ogg, Opus and other formats converted, in a cache of at most 2 GB:
.PP
.RS
.nf
zorbits select "Pixel 8" \-\-convert
zorbits library converted \-\-limit 2GB
.fi
.RE
Fill the rest of the phone with its best\-rated songs, whole albums only, leaving 2 GB free
(a song already there stays while it ranks within the fill and a tenth more, so the phone
does not change at every sync), and see what the fill would take and why:
.PP
.RS
.nf
zorbits select "Pixel 8" \-\-fill highest\-rated \-\-whole\-albums \-\-fill\-leave\-free 2GB
zorbits sync \-\-dry\-run
.fi
.RE
.SH SEE ALSO
.BR zorbits\-desktop (1),
.BR zorbits\-phone (1)
)roff";
    return out;
}

}  // namespace zorbits::cli
