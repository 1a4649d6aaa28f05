package com.tarvo.maven;

import java.util.ArrayList;
import java.util.List;

/** Words joined into one text the way the launcher splits them back (it has no escape character). */
final class Words {
    private Words() {}

    // Variable references are expanded before the text is split, so a word holding one is
    // quoted too: an expanded path with blanks then stays one word.
    private static boolean needsQuotes(String word) {
        if (word.isEmpty()) return true;
        for (char c : word.toCharArray())
            if (" \"'%$".indexOf(c) >= 0) return true;
        return false;
    }

    /** The joined text, or null with the reason in reason[0]. */
    static String join(List<String> words, String[] reason) {
        StringBuilder out = new StringBuilder();
        for (String word : words) {
            if (out.length() > 0) out.append(' ');
            if (!needsQuotes(word)) {
                out.append(word);
                continue;
            }
            boolean hasDouble = word.indexOf('"') >= 0;
            boolean hasSingle = word.indexOf('\'') >= 0;
            if (hasDouble && hasSingle) {
                reason[0] = "the word " + word + " holds both a double and a single quote; the launcher's splitting has no escape "
                        + "character and cannot give back such a word";
                return null;
            }
            char quote = hasDouble ? '\'' : '"';
            out.append(quote).append(word).append(quote);
        }
        String text = out.toString();
        // The launcher must give back exactly these words; anything else is a flaw here.
        if (!split(text).equals(words)) {
            reason[0] = "the words cannot be quoted so that the launcher splits them back unchanged";
            return null;
        }
        return text;
    }

    /** The launcher's splitting: blanks separate, a quote of either kind runs to its partner. */
    static List<String> split(String line) {
        List<String> words = new ArrayList<>();
        int rest = 0;
        int n = line.length();
        while (rest < n) {
            int dq = line.indexOf('"', rest);
            int sq = line.indexOf('\'', rest);
            int space = line.indexOf(' ', rest);
            if (line.charAt(rest) == ' ') {
                ++rest;
                continue;
            }
            boolean spaceFirst = space >= 0 && (dq < 0 || space < dq) && (sq < 0 || space < sq);
            if (spaceFirst) {
                words.add(line.substring(rest, space));
                rest = space + 1;
                continue;
            }
            int open = (dq >= 0 && (sq < 0 || dq < sq)) ? dq : sq;
            if (open < 0) {
                words.add(line.substring(rest));
                return words;
            }
            int close = line.indexOf(line.charAt(open), open + 1);
            StringBuilder word = new StringBuilder(line.substring(rest, open));
            if (close >= 0) {
                word.append(line, open + 1, close);
                rest = close + 1;
                if (rest < n && line.charAt(rest) == ' ') ++rest;
            } else {
                word.append(line.substring(open + 1));
                rest = n;
            }
            words.add(word.toString());
        }
        return words;
    }
}
