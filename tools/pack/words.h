// JVM options and application arguments are stored as one text that the launcher splits
// into words (quotes group, no escape character). These helpers write a list of words
// so that the launcher's splitting gives back exactly those words, and split a stored
// text the launcher's way.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::pack {

// Joins 8-bit words with single blanks, quoting each word that needs it. False with a
// one-line reason when a word cannot be written (it holds both kinds of quotes).
bool joinWords(const std::vector<std::string>& words, std::string& text, std::string& reason);

// The words of an 8-bit text, split with the launcher's own rules.
std::vector<std::string> splitWords(std::string_view text);

}  // namespace tarvo::pack
