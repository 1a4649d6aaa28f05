#include "words.h"

#include "wordsplit.h"

namespace tarvo::pack {
namespace {

// Variable references are expanded before the text is split, so a word holding one is
// quoted too: an expanded path with blanks then stays one word.
bool needsQuotes(std::string_view word) {
    return word.empty() || word.find_first_of(" \"'%$") != std::string_view::npos;
}

}  // namespace

bool joinWords(const std::vector<std::string>& words, std::string& text, std::string& reason) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        if (!needsQuotes(word)) {
            out += word;
            continue;
        }
        bool hasDouble = word.find('"') != std::string::npos;
        bool hasSingle = word.find('\'') != std::string::npos;
        if (hasDouble && hasSingle) {
            reason = "the word " + word +
                     " holds both a double and a single quote; the launcher's splitting has no escape character "
                     "and cannot give back such a word";
            return false;
        }
        char quote = hasDouble ? '\'' : '"';
        out += quote;
        out += word;
        out += quote;
    }
    // The launcher must give back exactly these words; anything else is a flaw here.
    if (splitWords(out) != words) {
        reason = "the words cannot be quoted so that the launcher splits them back unchanged";
        return false;
    }
    text = std::move(out);
    return true;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::wstring wide;
    for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    ArgumentVector parts;
    splitCommandLine(wide.c_str(), parts);
    std::vector<std::string> words;
    for (const std::wstring& part : parts) {
        std::string word;
        for (wchar_t c : part) word += static_cast<char>(c);
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace tarvo::pack
