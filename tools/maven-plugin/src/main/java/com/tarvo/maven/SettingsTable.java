package com.tarvo.maven;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The launcher's one table of settings, read from its own header (configkeys.h), which the
 * build copies into this jar unchanged: keys, descriptor names and buffer sizes cannot
 * differ from what the launcher and tarvo-pack were built with.
 */
final class SettingsTable {
    private SettingsTable() {}

    /** One row of the table. */
    static final class Row {
        final String code;   // the enumerator: ServiceName
        final int key;
        final String table;  // null: written along with another setting or by the tool itself
        final String name;
        final String kind;   // Text, Wide, Copy, Flag, Integer, Message
        final int size;      // buffer with terminator; 0 for numbers and copies

        Row(String code, int key, String table, String name, String kind, int size) {
            this.code = code;
            this.key = key;
            this.table = table;
            this.name = name;
            this.kind = kind;
            this.size = size;
        }
    }

    private static final Pattern ROW = Pattern.compile(
            "X\\((\\w+),\\s*(-?\\d+),\\s*(nullptr|\"[^\"]*\"),\\s*(nullptr|\"[^\"]*\"),\\s*(\\w+),\\s*(\\d+),\\s*(true|false)\\)");

    private static final Map<String, Row> ROWS = load();

    static Map<String, Row> rows() { return ROWS; }

    static Row row(String code) {
        Row row = ROWS.get(code);
        if (row == null) throw new IllegalStateException("the settings table has no row " + code);
        return row;
    }

    static int key(String code) { return row(code).key; }

    private static Map<String, Row> load() { return Collections.unmodifiableMap(parse(header())); }

    /** The launcher's configkeys.h as the build copied it into the plugin. */
    static String header() {
        try (InputStream in = SettingsTable.class.getResourceAsStream("configkeys.h")) {
            if (in == null) throw new IllegalStateException("configkeys.h is missing from the plugin");
            return new String(in.readAllBytes(), StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new IllegalStateException("cannot read configkeys.h from the plugin: " + e.getMessage(), e);
        }
    }

    /** The text of the X-macro list `name` of the header, after its #define. */
    static String macroList(String header, String name) {
        String define = "#define " + name + "(X)";
        int start = header.indexOf(define);
        if (start < 0) throw new IllegalStateException("configkeys.h holds no " + name + " list");
        // The list ends with the first line that does not continue it.
        int end = start;
        while (true) {
            int eol = header.indexOf('\n', end);
            if (eol < 0) {
                end = header.length();
                break;
            }
            String line = header.substring(end, eol).replaceAll("/\\*.*?\\*/", "").stripTrailing();
            end = eol + 1;
            if (!line.endsWith("\\")) break;
        }
        return header.substring(start + define.length(), end);
    }

    /** The rows of the X-macro list, in table order. */
    static Map<String, Row> parse(String header) {
        Map<String, Row> rows = new LinkedHashMap<>();
        Matcher m = ROW.matcher(macroList(header, "TARVO_SETTINGS"));
        while (m.find()) {
            Row row = new Row(m.group(1), Integer.parseInt(m.group(2)), unquote(m.group(3)), unquote(m.group(4)),
                    m.group(5), Integer.parseInt(m.group(6)));
            rows.put(row.code, row);
        }
        if (rows.isEmpty()) throw new IllegalStateException("configkeys.h: no rows in TARVO_SETTINGS");
        return rows;
    }

    private static String unquote(String text) {
        return text.equals("nullptr") ? null : text.substring(1, text.length() - 1);
    }
}
