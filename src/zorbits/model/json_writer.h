// JsonWriter: compact JSON written straight into a string, value by value, with no tree in
// between. Its text is byte for byte what json::compact gives for the same tree, provided
// the caller writes each object's keys in ascending byte order, as the tree keeps them:
// no whitespace, UTF-8 kept as it is, the escapes \" \\ \b \f \n \r \t and \u00XX (lower
// case) for the other control characters. Text that is not valid UTF-8 throws
// Json::type_error, as json::compact does. Plain value; one thread.
#pragma once

#include "zorbits/model/json.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

class JsonWriter {
public:
    // Appends to out, which must outlive the writer.
    explicit JsonWriter(std::string& out) : out_(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The next member's key. REQUIRES: inside an object, keys ascending.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(std::int64_t number);
    void value(bool flag);
    void null();

    // A key and its value.
    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }
    // A key and an array of strings.
    void member(std::string_view name, const std::vector<std::string>& texts);

    // Appends text as a JSON string, quotes included.
    static void appendString(std::string& out, std::string_view text);

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::string& out_;
    std::vector<bool> first_;  // per open bracket: nothing written inside it yet
    bool afterKey_ = false;
};

}  // namespace zorbits
