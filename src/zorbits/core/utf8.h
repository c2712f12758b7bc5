// UTF-8 as the library keeps its texts: checking it, mending it, and reading the names of
// files, which on Linux are bytes that are usually UTF-8 and sometimes an older encoding.
// A text from outside (a tag, a file's name, a playlist's line) is made valid UTF-8 where
// it enters; a file's path stays the bytes it is, for opening the file. Pure; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorbits {

// The length (1 to 4) of the well-formed UTF-8 sequence at `at`, storing its scalar when
// asked; 0 for a byte that begins none: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, a value past U+10FFFF.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, char32_t* scalar = nullptr);

// Appends the UTF-8 form of a scalar value.
void appendUtf8(std::string& out, char32_t scalar);

bool isValidUtf8(std::string_view text);

// The text with U+FFFD where its bytes are no UTF-8: one for each maximal part that
// could begin a sequence but does not end one (so "\xE2\x82" cut short is one U+FFFD,
// and "\xC0\xAF" is two), as Unicode recommends. Valid text comes back as it is.
std::string validUtf8(std::string_view text);
// The same, in place; valid text is not copied.
void makeValidUtf8(std::string& text);

// Each byte as the Latin-1 character of that number.
std::string latin1ToUtf8(std::string_view text);

// A file's name as text: its bytes when they are UTF-8, else read as Latin-1 (the older
// systems' encoding), so that every name has a text, and the same one each time.
std::string fileNameText(std::string_view name);

// A whole path as text for showing it, each of its names read as fileNameText reads it.
std::string pathText(const std::filesystem::path& path);

}  // namespace zorbits
