package com.tarvo.maven;

import java.util.ArrayList;
import java.util.List;

/** Texts as the block stores them: Latin-1 strings, sizes, versions, relative paths. */
final class Text {
    private Text() {}

    /** Why `text` cannot be stored as 8-bit text, or null when it can. */
    static String latin1Problem(String text) {
        for (int i = 0; i < text.length(); ) {
            int cp = text.codePointAt(i);
            if (cp == 0) return "a zero character would end the text early";
            if (cp > 0xFF)
                return String.format("the character U+%04X does not fit: this setting is stored as 8-bit text (Latin-1, U+0001 to U+00FF)", cp);
            i += Character.charCount(cp);
        }
        return null;
    }

    private static final char[] UNIT_LETTERS = {'G', 'M', 'K'};
    private static final long[] UNIT_BYTES = {1L << 30, 1L << 20, 1L << 10};

    /** "10M" as bytes; null for anything but digits with an optional K, M or G, or for too many bytes. */
    static Long parseSize(String text, boolean[] tooLarge) {
        tooLarge[0] = false;
        long unit = 1;
        if (!text.isEmpty()) {
            char last = Character.toUpperCase(text.charAt(text.length() - 1));
            for (int k = 0; k < UNIT_LETTERS.length; k++)
                if (last == UNIT_LETTERS[k]) unit = UNIT_BYTES[k];
            if (unit != 1) text = text.substring(0, text.length() - 1);
        }
        if (text.isEmpty() || !text.chars().allMatch(c -> c >= '0' && c <= '9')) return null;
        long bytes;
        try {
            bytes = Long.parseLong(text);
        } catch (NumberFormatException e) {
            tooLarge[0] = true;
            return null;
        }
        if (bytes > Long.MAX_VALUE / unit) {
            tooLarge[0] = true;
            return null;
        }
        return bytes * unit;
    }

    /** A size in the largest unit that divides it. */
    static String sizeText(long bytes) {
        for (int k = 0; k < UNIT_LETTERS.length; k++)
            if (bytes > 0 && bytes % UNIT_BYTES[k] == 0) return (bytes / UNIT_BYTES[k]) + String.valueOf(UNIT_LETTERS[k]);
        return Long.toString(bytes);
    }

    static boolean isValidVersion(String text) {
        if (text.isEmpty()) return false;
        boolean digitNeeded = true;
        int digits = 0;
        for (char c : text.toCharArray()) {
            if (c >= '0' && c <= '9') {
                digitNeeded = false;
                if (++digits > 9) return false;  // the launcher's components are 32-bit
            } else if ((c == '.' || c == '_' || c == '-' || c == '+') && !digitNeeded) {
                digitNeeded = true;
                digits = 0;
            } else {
                return false;
            }
        }
        return !digitNeeded;
    }

    static List<Long> versionComponents(String text) {
        List<Long> parts = new ArrayList<>();
        long value = -1;
        for (char c : text.toCharArray()) {
            if (c >= '0' && c <= '9') {
                value = (value < 0 ? 0 : value * 10) + (c - '0');
            } else if (value >= 0) {
                parts.add(value);
                value = -1;
            }
        }
        if (value >= 0) parts.add(value);
        return parts;
    }

    /** The parts between separators, empty ones included. */
    static List<String> split(String text, char separator) {
        List<String> parts = new ArrayList<>();
        int s = 0;
        while (true) {
            int e = text.indexOf(separator, s);
            if (e < 0) {
                parts.add(text.substring(s));
                return parts;
            }
            parts.add(text.substring(s, e));
            s = e + 1;
        }
    }

    private static final String[] DEVICES = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};

    /**
     * The launcher's rule for the names of included files (common/includedname.cpp), with its
     * texts: null when the name stays inside the folder it is extracted into, otherwise why not.
     */
    static String includedFileNameProblem(String name) {
        if (name.isEmpty()) return "is empty";
        if (name.indexOf(':') >= 0) return "holds a colon (a drive or a stream)";
        if (name.indexOf('/') >= 0) return "holds a slash; the separator is a backslash";
        for (String part : name.split("\\\\", -1)) {
            if (part.isEmpty()) return "has an empty path step (a leading, doubled or trailing backslash)";
            if (part.chars().allMatch(c -> c == '.' || c == ' '))
                return "has a path step made only of dots and blanks, such as \"..\"";
            if (isDeviceName(part)) return "names a device";
        }
        return null;
    }

    /** Names Windows opens as devices in any directory, with or without an extension. */
    private static boolean isDeviceName(String part) {
        int stem = part.indexOf('.');
        if (stem < 0) stem = part.length();
        while (stem > 0 && part.charAt(stem - 1) == ' ') stem--;
        String base = lowerAscii(part.substring(0, stem));
        for (String device : DEVICES)
            if (base.equals(device)) return true;
        return base.length() == 4 && (base.startsWith("com") || base.startsWith("lpt")) && base.charAt(3) >= '0'
                && base.charAt(3) <= '9';
    }

    /** A to Z only, as the launcher compares. */
    private static String lowerAscii(String text) {
        StringBuilder out = new StringBuilder(text.length());
        for (char c : text.toCharArray()) out.append(c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c);
        return out.toString();
    }

    /** Null when `path` (with "\\" as separator) names a place below `directory`, otherwise why not. */
    static String pathBelowProblem(String path, String directory) {
        if (path.isEmpty()) return "is empty";
        if (path.charAt(0) == '\\' || path.indexOf(':') >= 0) return "is absolute; it must lie inside the " + directory;
        for (String part : split(path, '\\')) {
            if (part.equals("..")) return "climbs out of the " + directory + " with \"..\"";
            if (part.isEmpty() || part.equals(".")) return "has an empty or \".\" path step";
            for (char c : part.toCharArray())
                if (c < 32 || "<>\"|?*".indexOf(c) >= 0) return "contains a character Windows does not allow in file names";
        }
        return null;
    }

    /**
     * TOML text: a literal string for texts with backslashes (Windows paths read best that
     * way), a basic string with escapes otherwise. Characters above U+007F are written as
     * they are (the caller writes UTF-8).
     */
    static String quote(String text) {
        boolean literalOk = text.indexOf('\'') < 0;
        for (char c : text.toCharArray())
            if ((c < 32 && c != '\t') || c == 127) literalOk = false;
        if (literalOk && text.indexOf('\\') >= 0) return "'" + text + "'";
        StringBuilder out = new StringBuilder("\"");
        for (char c : text.toCharArray()) {
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\t': out.append("\\t"); break;
                case '\r': out.append("\\r"); break;
                default:
                    if (c < 32 || c == 127) out.append(String.format("\\u%04X", (int) c));
                    else out.append(c);
            }
        }
        return out.append('"').toString();
    }
}
