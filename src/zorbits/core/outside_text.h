// Texts that come from outside (a phone's name, a file's tags): kept to a size, and made
// harmless to show on a terminal. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorbits {

// At most maxBytes bytes of the text, cut where a UTF-8 character starts (never inside
// one); the text itself when it is short enough.
std::string cutToBytes(std::string_view text, std::size_t maxBytes);

// The text with every control character written out instead of kept: C0 controls and
// DEL as \xNN, C1 controls and the bidirectional marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) as \uNNNN, and bytes that are no
// UTF-8 as \xNN. Everything else
// (other characters, spaces) stays as it is, so a terminal shows what the text holds.
std::string escapedControls(std::string_view text);

}  // namespace zorbits
