// XmlStream: the one way the players' XML stores are parsed (expat underneath). It is
// set up for outside input: a document type declaration ends the parse (the stores have
// none, and without one no entity can be declared, so none can be expanded and nothing is
// ever loaded from elsewhere), elements nest at most kMaxDepth deep, and the input is read
// from one descriptor with a byte limit checked before and during the read. Errors come
// as XmlError with the file's name and the line.
//
// One parse per object; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorbits::xml {

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kMaxDepth = 64;

// What a parse calls. Names and texts are UTF-8; `attributes` is expat's array of name,
// value pairs ending with a null pointer. Byte offsets are those of the input.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(std::string_view name, const char** attributes, int depth, std::int64_t offset) = 0;
    // `offset` is where the end tag starts, `endOffset` just past it.
    virtual void end(std::string_view name, int depth, std::int64_t offset, std::int64_t endOffset) = 0;
    virtual void text(std::string_view text) = 0;
};

// The value of attribute `name`, or nothing.
const char* attribute(const char** attributes, std::string_view name);

// Parses the file open on `fd` (already measured by the caller) from its start. `name` is
// how messages name it. Throws XmlError; a handler's exception goes through unchanged.
void parseFd(int fd, const std::string& name, std::int64_t maxBytes, Handler& handler);
// Parses text in memory.
void parseText(std::string_view text, const std::string& name, Handler& handler);

}  // namespace zorbits::xml
