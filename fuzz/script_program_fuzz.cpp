// The library's script runner parses program text before touching the database. Whatever
// it accepts must be exactly a text the writer produces: writing the parsed program again
// gives the input back, byte for byte.
#include "zorbits/stats/script_program.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const zorbits::ScriptProgram program = zorbits::ScriptProgram::parse(text);
        if (program.text() != text) __builtin_trap();
        for (const auto& track : program.tracks)
            if (!zorbits::ScriptProgram::isHexPid(track.pid)) __builtin_trap();
    } catch (const zorbits::ScriptProgram::UnknownStatement&) {
    }
    return 0;
}
