package com.tarvo.maven;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

import org.junit.jupiter.api.Test;

/**
 * The launcher's rule for included file names, which extraction and the descriptor's files
 * follow here as in tarvo-pack: every name of the shared table (tests/vectors) gets the
 * table's verdict, device names such as "con" and "lib\com1" among the refused.
 */
class IncludedNamesTest {
    @Test
    void everyNameGetsTheTablesVerdict() throws IOException {
        int checked = 0;
        for (String line : Files.readAllLines(VectorsTest.VECTORS.resolve("included-names.txt"), StandardCharsets.UTF_8)) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            int tab = line.indexOf('\t');
            assertTrue(tab > 0, line);
            String verdict = line.substring(0, tab), name = line.substring(tab + 1);
            String problem = Text.includedFileNameProblem(name);
            assertEquals(verdict, problem == null ? "ok" : problem, "name \"" + name + "\"");
            checked++;
        }
        assertTrue(checked > 50, "only " + checked + " names");
    }
}
