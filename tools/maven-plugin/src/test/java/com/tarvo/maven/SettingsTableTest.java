package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeSet;

import org.junit.jupiter.api.Test;

/**
 * The settings come from the launcher's own table: every row with a descriptor name has a
 * way of writing it here, and every setting here is a row there, so a new setting cannot be
 * forgotten on this side.
 */
class SettingsTableTest {
    // Rows written along with another setting or by the tool itself, and the version
    // options' own rows: no descriptor name of their own.
    static final Set<String> WITHOUT_NAME = Set.of("RedirectFile1Enabled", "RedirectFile2Enabled", "IncludedFileCount",
            "IncludedFileNames", "SplashTextEnabled", "VersionOptionPrefix", "VersionOptions");

    @Test
    void everyNamedRowOfTheLaunchersTableHasOneSettingHere() {
        List<String> missing = new ArrayList<>();
        Set<String> named = new TreeSet<>();
        for (SettingsTable.Row row : SettingsTable.rows().values()) {
            if (row.table == null) {
                assertTrue(WITHOUT_NAME.contains(row.code), row.code + " has no descriptor name but is not known to be written along");
                continue;
            }
            named.add(row.code);
            long found = Settings.table().stream().filter(s -> s.code.equals(row.code)).count();
            if (found != 1) missing.add(row.code + " (" + found + ")");
        }
        assertEquals(List.of(), missing, "rows of configkeys.h without exactly one setting in Settings");
        Set<String> here = new TreeSet<>();
        for (Settings.Setting s : Settings.table()) here.add(s.code);
        assertEquals(named, here);
    }

    @Test
    void settingsTakeNameKeyAndLimitFromTheRow() {
        for (Settings.Setting s : Settings.table()) {
            SettingsTable.Row row = SettingsTable.row(s.code);
            assertEquals((row.table.isEmpty() ? "" : row.table + ".") + row.name + "=" + row.key, s.where() + "=" + s.key);
            int size = s.type == Settings.Type.VERSION_OPTIONS ? SettingsTable.row("VersionOptions").size : row.size;
            assertEquals(size > 0 ? size - 1 : 0, s.limit, s.code);
        }
    }

    @Test
    void readsTheXMacroListOnly() {
        String header = "#define OTHER(X) X(Before, 1, \"t\", \"n\", Text, 10, true)\n"
                + "#define TARVO_SETTINGS(X)   \\\n"
                + "    X(First, 101, \"service\", \"name\", Text, 6000, true)  \\\n"
                + "    X(Hidden, 102, nullptr, nullptr, Flag, 0, true)  /* + 2i */  \\\n"
                + "    X(Negative, -7, \"a.b\", \"c-d\", Wide, 20, false)\n"
                + "    X(After, 9, \"x\", \"y\", Text, 1, true)\n";
        Map<String, SettingsTable.Row> rows = SettingsTable.parse(header);
        assertEquals(List.of("First", "Hidden", "Negative"), new ArrayList<>(rows.keySet()));
        SettingsTable.Row hidden = rows.get("Hidden"), negative = rows.get("Negative");
        assertEquals("102 null null Flag 0", hidden.key + " " + hidden.table + " " + hidden.name + " " + hidden.kind + " " + hidden.size);
        assertEquals("-7 a.b c-d Wide 20", negative.key + " " + negative.table + " " + negative.name + " " + negative.kind + " " + negative.size);
        assertThrows(IllegalStateException.class, () -> SettingsTable.parse("#define SOMETHING_ELSE(X) X(A, 1, nullptr, nullptr, Flag, 0, true)"));
    }

    @Test
    void languageCodesAreTheLaunchersWithTheirLanguages() {
        assertTrue(LanguageCodes.codes().size() > 100);
        for (String code : new String[] {"de", "de_CH", "pt_BR", "no_NO_NY", "hr"}) assertTrue(LanguageCodes.isKnown(code), code);
        for (String code : new String[] {"xx", "de_XX", "d", "DE", ""}) assertTrue(!LanguageCodes.isKnown(code), code);
    }
}
