package com.tarvo.maven;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The English text of every message the launcher can show, read from the launcher's own
 * header (configkeys.h, TARVO_DEFAULT_MESSAGES): written for each message a descriptor does
 * not give, exactly as tarvo-pack writes it.
 */
final class DefaultMessages {
    private DefaultMessages() {}

    private static final Pattern ENTRY = Pattern.compile("X\\((\\w+),((?:\\s|\\\\\\n|\"(?:[^\"\\\\]|\\\\.)*\")+)\\)");
    private static final Pattern LITERAL = Pattern.compile("\"((?:[^\"\\\\]|\\\\.)*)\"");

    private static final Map<Integer, String> TEXTS = load();

    /** Message key to its English text, in the header's order. */
    static Map<Integer, String> texts() { return TEXTS; }

    static boolean isDefault(int key, String text) { return text.equals(TEXTS.get(key)); }

    private static Map<Integer, String> load() { return Collections.unmodifiableMap(parse(SettingsTable.header())); }

    /** The entries of the TARVO_DEFAULT_MESSAGES list, by the key of each message's row. */
    static Map<Integer, String> parse(String header) {
        Map<Integer, String> texts = new LinkedHashMap<>();
        Matcher m = ENTRY.matcher(SettingsTable.macroList(header, "TARVO_DEFAULT_MESSAGES"));
        while (m.find()) {
            StringBuilder text = new StringBuilder();
            Matcher literal = LITERAL.matcher(m.group(2));
            while (literal.find()) text.append(unescape(literal.group(1)));
            texts.put(SettingsTable.key(m.group(1)), text.toString());
        }
        if (texts.isEmpty()) throw new IllegalStateException("configkeys.h: no entries in TARVO_DEFAULT_MESSAGES");
        return texts;
    }

    private static String unescape(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c != '\\' || i + 1 == text.length()) {
                out.append(c);
                continue;
            }
            char next = text.charAt(++i);
            out.append(next == 'n' ? '\n' : next);
        }
        return out.toString();
    }
}
