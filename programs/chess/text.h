// Small text helpers of the chess program.
#pragma once

#include <cstddef>
#include <string>

namespace chess_program {

inline std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// ASCII case folding, independent of the locale.
inline std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The words of `text` in lines of at most `width` characters (a longer word gets its own line).
inline std::string wrapped(const std::string& text, std::size_t width) {
    std::string result;
    std::size_t lineLength = 0;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::size_t length = end - at;
        if (lineLength > 0 && lineLength + 1 + length > width) {
            result += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            result += ' ';
            ++lineLength;
        }
        result.append(text, at, length);
        lineLength += length;
        at = end;
    }
    return result;
}

}  // namespace chess_program
