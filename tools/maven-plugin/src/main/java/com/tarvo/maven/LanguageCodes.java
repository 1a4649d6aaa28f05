package com.tarvo.maven;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The launcher's locale codes, read from its own table (localetable.cpp, copied into this
 * jar by the build): a translation section may use one of them or its two-letter language.
 */
final class LanguageCodes {
    private LanguageCodes() {}

    private static final List<String> CODES = load();

    static List<String> codes() { return CODES; }

    static boolean isKnown(String code) {
        for (String known : CODES)
            if (code.equals(known) || (code.length() == 2 && known.startsWith(code))) return true;
        return false;
    }

    private static List<String> load() {
        try (InputStream in = LanguageCodes.class.getResourceAsStream("localetable.cpp")) {
            if (in == null) throw new IllegalStateException("localetable.cpp is missing from the plugin");
            return Collections.unmodifiableList(parse(new String(in.readAllBytes(), StandardCharsets.UTF_8)));
        } catch (IOException e) {
            throw new IllegalStateException("cannot read localetable.cpp from the plugin: " + e.getMessage(), e);
        }
    }

    static List<String> parse(String source) {
        List<String> codes = new ArrayList<>();
        Matcher m = Pattern.compile("\\{0x[0-9A-Fa-f]+,\\s*\"([^\"]+)\"\\}").matcher(source);
        while (m.find()) codes.add(m.group(1));
        if (codes.isEmpty()) throw new IllegalStateException("localetable.cpp: no locale rows");
        return codes;
    }
}
