/*
 * Runs XML from a file descriptor or from memory through expat and passes elements and text on to
 * a Handler. The callbacks share one Parse record with the depth and the reason for stopping.
 * Exceptions must not travel through expat's C code, so guarded() stores them there, and
 * Parser::check() throws once expat has returned. A document type declaration, an entity
 * declaration or nesting beyond kMaxDepth ends the parse.
 */
#include "zorbits/library/sources/xml_stream.h"

#include <expat.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <unistd.h>

namespace zorbits::xml {

namespace {

// An int, because expat takes its lengths as int.
constexpr int kChunk = 1 << 20;

struct Parse {
    XML_Parser parser = nullptr;
    Handler* handler = nullptr;
    const std::string* name = nullptr;
    // Elements open at the moment; the root element is at depth 1.
    int depth = 0;
    std::string refused;  // why the parse was stopped, when it was
    std::exception_ptr failure;  // a handler's own exception

    // The first reason stays, as later ones may only follow from it. XML_FALSE makes the stop
    // final, so the parse can't be resumed.
    void stop(std::string why) {
        if (refused.empty() && !failure) refused = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }
};

template <class F>
void guarded(Parse& p, F&& f) {
    // Expat may still make a few callbacks after XML_StopParser; the handler must not see them.
    if (p.failure || !p.refused.empty()) return;
    try {
        f();
    } catch (...) {
        p.failure = std::current_exception();
        XML_StopParser(p.parser, XML_FALSE);
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& p = *static_cast<Parse*>(data);
    if (++p.depth > kMaxDepth) return p.stop(fmt::format("elements nested more than {} deep", kMaxDepth));
    const std::int64_t offset = XML_GetCurrentByteIndex(p.parser);
    guarded(p, [&] { p.handler->start(name, attributes, p.depth, offset); });
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& p = *static_cast<Parse*>(data);
    // For an end tag "</a>" at byte 20, offset is 20 and end is 24, just past the tag.
    const std::int64_t offset = XML_GetCurrentByteIndex(p.parser);
    // An empty-element tag ("<a/>") has no end tag of its own: the end is the start tag's.
    const std::int64_t end = offset + XML_GetCurrentByteCount(p.parser);
    guarded(p, [&] { p.handler->end(name, p.depth, offset, end); });
    // Lowered only after the handler ran, so the start and the end of an element are given the
    // same depth.
    --p.depth;
}

// Expat may deliver one run of text in several calls, so a handler has to join the pieces. The
// text has no terminating zero; its length is what counts.
void XMLCALL onText(void* data, const XML_Char* s, int len) {
    auto& p = *static_cast<Parse*>(data);
    guarded(p, [&] { p.handler->text(std::string_view(s, static_cast<std::size_t>(len))); });
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Parse*>(data)->stop("it has a document type declaration, which the player never writes");
}

void XMLCALL onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
    static_cast<Parse*>(data)->stop("it declares entities");
}

struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class Parser {
public:
    // Naming UTF-8 here overrides the encoding the document declares. Expat keeps the address of
    // p_, and p_ points to the name and the handler, so the Parser must stay where it is and both
    // must outlive it.
    Parser(const std::string& name, Handler& handler) : parser_(XML_ParserCreate("UTF-8")) {
        if (!parser_) throw std::bad_alloc();
        p_.parser = parser_.get();
        p_.handler = &handler;
        p_.name = &name;
        XML_SetUserData(parser_.get(), &p_);
        XML_SetElementHandler(parser_.get(), onStart, onEnd);
        XML_SetCharacterDataHandler(parser_.get(), onText);
        XML_SetStartDoctypeDeclHandler(parser_.get(), onDoctype);
        XML_SetEntityDeclHandler(parser_.get(), onEntityDecl);
        XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    }

    XML_Parser get() const { return parser_.get(); }

    // After XML_Parse* returned an error status.
    [[noreturn]] void fail() {
        // The handler's exception comes first and keeps its own type. A refusal goes before
        // expat's message, which would only say that parsing was aborted.
        if (p_.failure) std::rethrow_exception(p_.failure);
        const auto line = XML_GetCurrentLineNumber(parser_.get());
        if (!p_.refused.empty())
            throw XmlError(fmt::format("{} can't be read: line {}: {}", *p_.name, line, p_.refused));
        throw XmlError(fmt::format("{} can't be read: line {}: {}", *p_.name, line,
                                   XML_ErrorString(XML_GetErrorCode(parser_.get()))));
    }
    // A recorded exception or refusal counts as a failure whatever status expat returned.
    void check(XML_Status status) {
        if (status != XML_STATUS_OK || p_.failure || !p_.refused.empty()) fail();
    }

private:
    std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
    Parse p_;
};

}  // namespace

// Expat's list alternates names and values and ends with a null pointer. The result points into
// that list, so it is valid only during the start call; copy it to keep it.
const char* attribute(const char** attributes, std::string_view name) {
    for (; attributes && *attributes; attributes += 2)
        if (name == attributes[0]) return attributes[1];
    return nullptr;
}

// Reads from the descriptor's current position to its end and leaves closing it to the caller.
void parseFd(int fd, const std::string& name, std::int64_t maxBytes, Handler& handler) {
    Parser parser(name, handler);
    std::int64_t total = 0;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), kChunk);
        if (!buffer) throw std::bad_alloc();
        ssize_t n;
        // A read interrupted by a signal is no error and is tried again.
        do n = ::read(fd, buffer, kChunk);
        while (n < 0 && errno == EINTR);
        if (n < 0) throw XmlError(fmt::format("{} can't be read: {}", name, std::strerror(errno)));
        total += n;
        // The file may have grown since it was measured.
        if (total > maxBytes)
            throw XmlError(fmt::format("{} can't be read: it is larger than {} MB", name, maxBytes / 1'000'000));
        // The empty read at the end is passed on as the final piece; that is how expat notices a
        // document that breaks off.
        parser.check(XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0));
        if (n == 0) return;
    }
}

void parseText(std::string_view text, const std::string& name, Handler& handler) {
    Parser parser(name, handler);
    // A text of 2.5 chunks goes in as two full pieces and a final half. A cut may fall inside a
    // tag or a character, since expat carries the rest over to the next piece. An empty text goes
    // straight to the final call, which fails for want of a root element.
    while (text.size() > static_cast<std::size_t>(kChunk)) {
        parser.check(XML_Parse(parser.get(), text.data(), kChunk, XML_FALSE));
        text.remove_prefix(kChunk);
    }
    parser.check(XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE));
}

}  // namespace zorbits::xml
