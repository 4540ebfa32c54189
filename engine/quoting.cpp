/*
 * Turns outside text into printable ASCII through one helper that decides byte by byte what
 * passes, what gets a backslash and what becomes hex, while its callers add the marks and the
 * length limit.
 */
#include "quoting.h"

namespace chess_text {

namespace {

void appendEscaped(std::string* out, char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Where char is signed, 0xE9 would be negative; unsigned, it splits into digits 14 and 9,
    // giving \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
        out->push_back('\\');
        out->push_back(c);
    } else if (byte >= 0x20 && byte <= 0x7e) {
        out->push_back(c);
    } else {
        out->append("\\x");
        out->push_back(kHex[byte >> 4]);
        out->push_back(kHex[byte & 15]);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    // The limit counts input bytes, so forty control bytes still fill 160 characters.
    const bool cut = text.size() > kQuotedLength;
    const std::string_view shown = cut ? text.substr(0, kQuotedLength) : text;
    std::string out;
    out.reserve(shown.size() + 8);
    out.push_back('"');
    for (const char c : shown)
        appendEscaped(&out, c);
    out.push_back('"');
    if (cut) out.append("...");
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        appendEscaped(&out, c);
    return out;
}

std::string quoteChar(char c) {
    std::string out = "'";
    // appendEscaped passes a single quote unchanged, which would close this quotation early.
    if (c == '\'')
        out.append("\\'");
    else
        appendEscaped(&out, c);
    out.push_back('\'');
    return out;
}

}  // namespace chess_text
